/*
 * Sends pictures to a codec by their row in the format table. Decoding finds the row from the
 * content of the bytes, encoding from the format the caller names. A row with its own decode or
 * encode function is served by that, and one without goes to the system codec. The encoders refuse
 * what the format cannot take before any writer is called, so such a failure leaves `out`
 * untouched.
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

Status RecognisePicture(const std::uint8_t* bytes, std::size_t size) {
    if (!FormatOfContent(bytes, size)) {
        return NotAPicture();
    }
    return {};
}

Expected<DecodedPicture> DecodeImage(const std::uint8_t* bytes, std::size_t size,
                                     const ImageLimits& limits) {
    // Tested before the content, so that an empty file gets its own reason and not that of an
    // unknown format.
    if (size == 0) {
        return Failure{"file is empty"};
    }
    const std::optional<ImageFormat> format = FormatOfContent(bytes, size);
    if (!format) {
        return NotAPicture();
    }
    const FormatInfo& row = FormatInfoOf(*format);
    if (row.decode != nullptr) {
        return row.decode(bytes, size, limits);
    }
    return DecodeWithSystem(row, bytes, size, limits);
}

Status EncodeImage(const Image& image, const Metadata& metadata, ImageFormat format,
                   const EncodeOptions& options, std::FILE* out) {
    const FormatInfo& row = FormatInfoOf(format);
    if (image.bits_per_sample() == 16 && !FormatHolds16Bits(format)) {
        // An 8-bit writer would keep only the high bytes, which is not the nearest value.
        return Failure{std::string("a 16-bit picture must be rounded to 8 bits for ") + row.name};
    }
    // A null `encode` does not mean that the format is only read, since it also marks rows the
    // system codec writes; `written` tells the two apart.
    if (!row.written) {
        return Failure{std::string(row.name) + " output is not supported (filterhost reads " +
                       row.name + " only)"};
    }
    if (row.encode != nullptr) {
        return row.encode(image, metadata, options, out);
    }
    return EncodeWithSystem(row, image, metadata, options, out);
}

Status EncodeAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                       ImageFormat format, const EncodeOptions& options, std::FILE* out) {
    const FormatInfo& row = FormatInfoOf(format);
    if (!FormatAnimates(format)) {
        return Failure{std::string(row.name) + " output holds no animation in this filterhost"};
    }
    return row.encode_animation(first, animation, metadata, options, out);
}

}  // namespace filterhost
