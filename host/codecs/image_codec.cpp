/*
 * Sends each picture to the codec for its format through the function pointers in the format
 * table's rows. A null decode or encode pointer, as in the HEIF rows of a build without libheif,
 * hands the work to the system's codec instead. What cannot be read or written comes back as a
 * failure with its reason.
 */
#include "codecs/image_codec.h"

#include <optional>
#include <string>

#include "codecs/system_codecs.h"

namespace filterhost {

namespace {

Failure NotAPicture() {
    return Failure{"not a picture in a format filterhost reads (" + AllFormatNames() + ")"};
}

}  // namespace

Expected<const FormatInfo*> RecognisePicture(const std::uint8_t* bytes, std::size_t size) {
    const FormatInfo* format = FormatOfContent(bytes, size);
    if (format == nullptr) {
        return NotAPicture();
    }
    return format;
}

Expected<DecodedPicture> DecodeImage(const FormatInfo* format, const std::uint8_t* bytes,
                                     std::size_t size, const ImageLimits& limits) {
    // Tested before the format, so that an empty file is called empty rather than content of an
    // unknown format.
    if (size == 0) {
        return Failure{"file is empty"};
    }
    if (format == nullptr) {
        return NotAPicture();
    }
    if (format->decode != nullptr) {
        return format->decode(bytes, size, limits);
    }
    return DecodeWithSystem(*format, bytes, size, limits);
}

Expected<DecodedPicture> DecodeImage(const std::uint8_t* bytes, std::size_t size,
                                     const ImageLimits& limits) {
    return DecodeImage(FormatOfContent(bytes, size), bytes, size, limits);
}

Status EncodeImage(const Image& image, const Metadata& metadata, const FormatInfo& format,
                   const EncodeOptions& options, std::FILE* out) {
    if (image.bits_per_sample() == 16 && !FormatHolds16Bits(format)) {
        // An 8-bit writer would keep only the high bytes, which is not the nearest value.
        return Failure{std::string("a 16-bit picture must be rounded to 8 bits for ") +
                       format.name};
    }
    if (!format.written) {
        return Failure{std::string(format.name) + " output is not supported (filterhost reads " +
                       format.name + " only)"};
    }
    if (format.encode != nullptr) {
        return format.encode(image, metadata, options, out);
    }
    return EncodeWithSystem(format, image, metadata, options, out);
}

Status EncodeAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                       const FormatInfo& format, const EncodeOptions& options, std::FILE* out) {
    // A format that passes must have encode_animation set, since the pointer is called without a
    // further test. Animations have no fallback to the system's codec, as single pictures have.
    if (!FormatAnimates(format)) {
        return Failure{std::string(format.name) + " output holds no animation in this filterhost"};
    }
    return format.encode_animation(first, animation, metadata, options, out);
}

}  // namespace filterhost
