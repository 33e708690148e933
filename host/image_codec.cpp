/*
 * Picks the codec for a picture and passes the work on to it. Decoding goes by the leading bytes
 * and ignores the file's name, while encoding takes a format the caller has already chosen, for
 * instance with FormatFromExtension. BMP is always available; PNG and JPEG depend on build
 * switches, and without them a recognised file gets a message naming the missing format instead of
 * being called unknown.
 */
#include "image_codec.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "bmp_codec.h"
#include "native_path.h"
#if FILTERHOST_WITH_PNG
#include "png_codec.h"
#endif
#if FILTERHOST_WITH_JPEG
#include "jpeg_codec.h"
#endif

namespace filterhost {

namespace {

// Has no caller left when both libraries are built in, hence maybe_unused.
[[maybe_unused]] Failure NotBuiltIn(ImageFormat format) {
    return Failure{std::string(FormatName(format)) + " support is not built into this filterhost"};
}

// The signatures are spelled out here too, so that a file is recognised even when its
// format's library is not built in.
bool StartsWith(const std::uint8_t* bytes, std::size_t size, const char* magic, std::size_t n) {
    // The size test comes first, so a file shorter than the signature is not read past its end.
    return size >= n && std::equal(bytes, bytes + n, reinterpret_cast<const std::uint8_t*>(magic));
}

}  // namespace

const char* FormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::kPng:
            return "PNG";
        case ImageFormat::kJpeg:
            return "JPEG";
        case ImageFormat::kBmp:
            return "BMP";
    }
    return "?";
}

bool FormatBuiltIn(ImageFormat format) {
    switch (format) {
        case ImageFormat::kPng:
            // Used as an expression here, so the macro must be defined as a number even when PNG
            // is left out; the #if lines alone would accept it undefined.
            return FILTERHOST_WITH_PNG != 0;
        case ImageFormat::kJpeg:
            return FILTERHOST_WITH_JPEG != 0;
        case ImageFormat::kBmp:
            return true;
    }
    return false;
}

std::optional<ImageFormat> FormatFromExtension(const std::string& path) {
    // Only the last extension counts: "a.PNG" gives ".png", but "a.png.txt" gives ".txt" and so no
    // format.
    std::string extension = NativeFromPath(PathFromNative(path).extension());
    // Taking unsigned char matters, because tolower is undefined for the negative values a plain
    // char can hold in non-ASCII names.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") {
        return ImageFormat::kPng;
    }
    if (extension == ".jpg" || extension == ".jpeg") {
        return ImageFormat::kJpeg;
    }
    if (extension == ".bmp") {
        return ImageFormat::kBmp;
    }
    return std::nullopt;
}

Expected<Image> DecodeImage(const std::uint8_t* bytes, std::size_t size,
                            const ImageLimits& limits) {
    if (size == 0) {
        return Failure{"file is empty"};
    }
    if (StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8)) {
#if FILTERHOST_WITH_PNG
        return DecodePng(bytes, size, limits);
#else
        return NotBuiltIn(ImageFormat::kPng);
#endif
    }
    if (StartsWith(bytes, size, "\xFF\xD8\xFF", 3)) {
#if FILTERHOST_WITH_JPEG
        return DecodeJpeg(bytes, size, limits);
#else
        return NotBuiltIn(ImageFormat::kJpeg);
#endif
    }
    if (LooksLikeBmp(bytes, size)) {
        return DecodeBmp(bytes, size, limits);
    }
    return Failure{"not a PNG, JPEG or BMP image"};
}

// `out` stays the caller's: it is neither opened nor closed here.
Status EncodeImage(const Image& image, ImageFormat format, const EncodeOptions& options,
                   std::FILE* out) {
    switch (format) {
        case ImageFormat::kPng:
#if FILTERHOST_WITH_PNG
            return EncodePng(image, out);
#else
            return NotBuiltIn(format);
#endif
        case ImageFormat::kJpeg:
#if FILTERHOST_WITH_JPEG
            return EncodeJpeg(image, options.jpeg_quality, out);
#else
            (void)options;
            return NotBuiltIn(format);
#endif
        case ImageFormat::kBmp:
            return EncodeBmp(image, out);
    }
    // Reached only by a value outside the enumerators.
    return Failure{"unknown output format"};
}

}  // namespace filterhost
