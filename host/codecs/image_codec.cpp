#include "codecs/image_codec.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "codecs/bmp_codec.h"
#include "platform/native_path.h"
#if FILTERHOST_WITH_PNG
#include "codecs/png_codec.h"
#endif
#if FILTERHOST_WITH_JPEG
#include "codecs/jpeg_codec.h"
#endif
#if FILTERHOST_WITH_TIFF
#include "codecs/tiff_codec.h"
#endif
#if FILTERHOST_WITH_GIF
#include "codecs/gif_codec.h"
#endif
#if FILTERHOST_WITH_WEBP
#include "codecs/webp_codec.h"
#endif
#if FILTERHOST_WITH_HEIF
#include "codecs/heif_codec.h"
#endif
#if FILTERHOST_WITH_JXL
#include "codecs/jxl_codec.h"
#endif
#if FILTERHOST_WITH_JPEG2000
#include "codecs/jpeg2000_codec.h"
#endif
#if defined(_WIN32)
#include "codecs/wic_codec.h"
#endif

namespace filterhost {

namespace {

[[maybe_unused]] Failure NotBuiltIn(ImageFormat format) {
    return Failure{std::string(FormatName(format)) + " support is not built into this filterhost"};
}

bool StartsWith(const std::uint8_t* bytes, std::size_t size, const char* magic, std::size_t n) {
    return size >= n && std::equal(bytes, bytes + n, reinterpret_cast<const std::uint8_t*>(magic));
}

// A format no library of this build handles: the system's codec has it on Windows.
[[maybe_unused]] Expected<DecodedPicture> DecodeElsewhere(ImageFormat format,
                                                          const std::uint8_t* bytes,
                                                          std::size_t size,
                                                          const ImageLimits& limits) {
#if defined(_WIN32)
    return DecodeWithWic(format, bytes, size, limits);
#else
    (void)bytes, (void)size, (void)limits;
    return NotBuiltIn(format);
#endif
}

[[maybe_unused]] Status EncodeElsewhere(const Image& image, const Metadata& metadata,
                                        ImageFormat format, const EncodeOptions& options,
                                        std::FILE* out) {
#if defined(_WIN32)
    return EncodeWithWic(image, metadata, format, options, out);
#else
    (void)image, (void)metadata, (void)options, (void)out;
    return NotBuiltIn(format);
#endif
}

std::uint32_t Big32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// An ISO base media file of the HEIF family: AVIF when its brands name AV1, HEIC for the other
// HEIF brands, which libheif reads alike.
std::optional<ImageFormat> HeifFamilyOfContent(const std::uint8_t* bytes, std::size_t size) {
    if (size < 12 || !std::equal(bytes + 4, bytes + 8, "ftyp")) {
        return std::nullopt;
    }
    const auto brand_at = [bytes](std::size_t at) {
        return std::string_view(reinterpret_cast<const char*>(bytes) + at, 4);
    };
    const auto avif = [](std::string_view brand) { return brand == "avif" || brand == "avis"; };
    static constexpr std::string_view kHeicBrands[] = {"heic", "heix", "heim", "heis",
                                                       "hevc", "hevx", "hevm", "hevs"};
    const std::string_view major = brand_at(8);
    if (avif(major)) {
        return ImageFormat::kAvif;
    }
    if (std::find(std::begin(kHeicBrands), std::end(kHeicBrands), major) != std::end(kHeicBrands)) {
        return ImageFormat::kHeic;
    }
    if (major != "mif1" && major != "msf1") {
        return std::nullopt;
    }
    // A generic major brand: the compatible brands, after the minor version, name the coding.
    const std::size_t box_end = std::min<std::size_t>(Big32(bytes), size);
    for (std::size_t at = 16; at + 4 <= box_end; at += 4) {
        if (avif(brand_at(at))) {
            return ImageFormat::kAvif;
        }
    }
    return ImageFormat::kHeic;
}

Failure NotAPicture() {
    return Failure{
        "not a picture in a format filterhost reads (PNG, JPEG, BMP, TIFF, GIF, WebP, HEIC, "
        "AVIF, JPEG XL or JPEG 2000)"};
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
        case ImageFormat::kTiff:
            return "TIFF";
        case ImageFormat::kGif:
            return "GIF";
        case ImageFormat::kWebp:
            return "WebP";
        case ImageFormat::kHeic:
            return "HEIC";
        case ImageFormat::kAvif:
            return "AVIF";
        case ImageFormat::kJxl:
            return "JPEG XL";
        case ImageFormat::kJp2:
            return "JPEG 2000";
        case ImageFormat::kJ2k:
            return "JPEG 2000 codestream";
    }
    return "?";
}

bool FormatReadable(ImageFormat format) {
#if defined(_WIN32)
    if (format != ImageFormat::kBmp) {
        return WicReads(format);
    }
#endif
    switch (format) {
        case ImageFormat::kPng:
            return FILTERHOST_WITH_PNG != 0;
        case ImageFormat::kJpeg:
            return FILTERHOST_WITH_JPEG != 0;
        case ImageFormat::kBmp:
            return true;
        case ImageFormat::kTiff:
            return FILTERHOST_WITH_TIFF != 0;
        case ImageFormat::kGif:
            return FILTERHOST_WITH_GIF != 0;
        case ImageFormat::kWebp:
            return FILTERHOST_WITH_WEBP != 0;
        case ImageFormat::kHeic:
        case ImageFormat::kAvif:
            return FILTERHOST_WITH_HEIF != 0;
        case ImageFormat::kJxl:
            return FILTERHOST_WITH_JXL != 0;
        case ImageFormat::kJp2:
        case ImageFormat::kJ2k:
            return FILTERHOST_WITH_JPEG2000 != 0;
    }
    return false;
}

bool FormatWritable(ImageFormat format) {
#if defined(_WIN32)
    if (format != ImageFormat::kBmp) {
        return WicWrites(format);
    }
#endif
    return FormatReadable(format);
}

bool FormatHoldsAlpha(ImageFormat format) { return format != ImageFormat::kJpeg; }

bool FormatHoldsPhotoshopResources(ImageFormat format) {
    return format == ImageFormat::kPng || format == ImageFormat::kJpeg ||
           format == ImageFormat::kTiff;
}

bool FormatAnimates(ImageFormat format) {
#if defined(_WIN32)
    return false;  // WIC writes one frame
#else
    return (format == ImageFormat::kGif || format == ImageFormat::kWebp) && FormatWritable(format);
#endif
}

bool FormatHoldsGrey(ImageFormat format) {
    return format == ImageFormat::kPng || format == ImageFormat::kJpeg ||
           format == ImageFormat::kTiff || format == ImageFormat::kJxl;
}

std::optional<ImageFormat> FormatFromExtension(const std::string& path) {
    std::string extension = NativeFromPath(PathFromNative(path).extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr struct {
        const char* extension;
        ImageFormat format;
    } kExtensions[] = {
        {".png", ImageFormat::kPng},   {".jpg", ImageFormat::kJpeg},  {".jpeg", ImageFormat::kJpeg},
        {".bmp", ImageFormat::kBmp},   {".tif", ImageFormat::kTiff},  {".tiff", ImageFormat::kTiff},
        {".gif", ImageFormat::kGif},   {".webp", ImageFormat::kWebp}, {".heic", ImageFormat::kHeic},
        {".heif", ImageFormat::kHeic}, {".avif", ImageFormat::kAvif}, {".jxl", ImageFormat::kJxl},
        {".jp2", ImageFormat::kJp2},   {".j2k", ImageFormat::kJ2k},   {".j2c", ImageFormat::kJ2k},
    };
    for (const auto& entry : kExtensions) {
        if (extension == entry.extension) {
            return entry.format;
        }
    }
    return std::nullopt;
}

std::optional<ImageFormat> FormatOfContent(const std::uint8_t* bytes, std::size_t size) {
    if (StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8)) {
        return ImageFormat::kPng;
    }
    if (StartsWith(bytes, size, "\xFF\xD8\xFF", 3)) {
        return ImageFormat::kJpeg;
    }
    if (StartsWith(bytes, size, "II*\0", 4) || StartsWith(bytes, size, "MM\0*", 4) ||
        StartsWith(bytes, size, "II+\0", 4) || StartsWith(bytes, size, "MM\0+", 4)) {
        return ImageFormat::kTiff;
    }
    if (StartsWith(bytes, size, "GIF87a", 6) || StartsWith(bytes, size, "GIF89a", 6)) {
        return ImageFormat::kGif;
    }
    if (size >= 12 && StartsWith(bytes, size, "RIFF", 4) &&
        std::equal(bytes + 8, bytes + 12, reinterpret_cast<const std::uint8_t*>("WEBP"))) {
        return ImageFormat::kWebp;
    }
    if (std::optional<ImageFormat> heif = HeifFamilyOfContent(bytes, size)) {
        return heif;
    }
    if (StartsWith(bytes, size, "\xFF\x0A", 2) ||
        StartsWith(bytes, size, "\0\0\0\x0CJXL \r\n\x87\n", 12)) {
        return ImageFormat::kJxl;
    }
    if (StartsWith(bytes, size, "\0\0\0\x0CjP  \r\n\x87\n", 12)) {
        return ImageFormat::kJp2;
    }
    if (StartsWith(bytes, size, "\xFF\x4F\xFF\x51", 4)) {
        return ImageFormat::kJ2k;
    }
    if (LooksLikeBmp(bytes, size)) {
        return ImageFormat::kBmp;
    }
    return std::nullopt;
}

Status RecognisePicture(const std::uint8_t* bytes, std::size_t size) {
    if (!FormatOfContent(bytes, size)) {
        return NotAPicture();
    }
    return {};
}

Expected<DecodedPicture> DecodeImage(const std::uint8_t* bytes, std::size_t size,
                                     const ImageLimits& limits) {
    if (size == 0) {
        return Failure{"file is empty"};
    }
    const std::optional<ImageFormat> format = FormatOfContent(bytes, size);
    if (!format) {
        return NotAPicture();
    }
    switch (*format) {
        case ImageFormat::kPng:
#if FILTERHOST_WITH_PNG
            return DecodePng(bytes, size, limits);
#else
            return DecodeElsewhere(ImageFormat::kPng, bytes, size, limits);
#endif
        case ImageFormat::kJpeg:
#if FILTERHOST_WITH_JPEG
            return DecodeJpeg(bytes, size, limits);
#else
            return DecodeElsewhere(ImageFormat::kJpeg, bytes, size, limits);
#endif
        case ImageFormat::kTiff:
#if FILTERHOST_WITH_TIFF
            return DecodeTiff(bytes, size, limits);
#else
            return DecodeElsewhere(ImageFormat::kTiff, bytes, size, limits);
#endif
        case ImageFormat::kGif:
#if FILTERHOST_WITH_GIF
            return DecodeGif(bytes, size, limits);
#else
            return DecodeElsewhere(ImageFormat::kGif, bytes, size, limits);
#endif
        case ImageFormat::kWebp:
#if FILTERHOST_WITH_WEBP
            return DecodeWebp(bytes, size, limits);
#else
            return DecodeElsewhere(ImageFormat::kWebp, bytes, size, limits);
#endif
        case ImageFormat::kHeic:
        case ImageFormat::kAvif:
#if FILTERHOST_WITH_HEIF
            return DecodeHeif(bytes, size, limits);
#else
            return DecodeElsewhere(*format, bytes, size, limits);
#endif
        case ImageFormat::kJxl:
#if FILTERHOST_WITH_JXL
            return DecodeJxl(bytes, size, limits);
#else
            return DecodeElsewhere(*format, bytes, size, limits);
#endif
        case ImageFormat::kJp2:
        case ImageFormat::kJ2k:
#if FILTERHOST_WITH_JPEG2000
            return DecodeJpeg2000(bytes, size, limits);
#else
            return DecodeElsewhere(*format, bytes, size, limits);
#endif
        case ImageFormat::kBmp:
            break;
    }
    return DecodeBmp(bytes, size, limits);
}

Status EncodeImage(const Image& image, const Metadata& metadata, ImageFormat format,
                   const EncodeOptions& options, std::FILE* out) {
    (void)options;
    (void)metadata;
    switch (format) {
        case ImageFormat::kPng:
#if FILTERHOST_WITH_PNG
            return EncodePng(image, metadata, options, out);
#else
            return EncodeElsewhere(image, metadata, format, options, out);
#endif
        case ImageFormat::kJpeg:
#if FILTERHOST_WITH_JPEG
            return EncodeJpeg(image, metadata, options.quality, out);
#else
            return EncodeElsewhere(image, metadata, format, options, out);
#endif
        case ImageFormat::kBmp:
            return EncodeBmp(image, metadata, out);
        case ImageFormat::kTiff:
#if FILTERHOST_WITH_TIFF
            return EncodeTiff(image, metadata, out);
#else
            return EncodeElsewhere(image, metadata, format, options, out);
#endif
        case ImageFormat::kWebp:
#if FILTERHOST_WITH_WEBP
            return EncodeWebp(image, metadata, options, out);
#else
            return EncodeElsewhere(image, metadata, format, options, out);
#endif
        case ImageFormat::kGif:
#if FILTERHOST_WITH_GIF
            return EncodeGif(image, metadata, out);
#else
            return EncodeElsewhere(image, metadata, format, options, out);
#endif
        case ImageFormat::kHeic:
        case ImageFormat::kAvif:
#if FILTERHOST_WITH_HEIF
            return EncodeHeif(image, metadata, format, options, out);
#else
            return EncodeElsewhere(image, metadata, format, options, out);
#endif
        case ImageFormat::kJxl:
#if FILTERHOST_WITH_JXL
            return EncodeJxl(image, metadata, options, out);
#else
            return EncodeElsewhere(image, metadata, format, options, out);
#endif
        case ImageFormat::kJp2:
        case ImageFormat::kJ2k:
#if FILTERHOST_WITH_JPEG2000
            return EncodeJpeg2000(image, metadata, format, options, out);
#else
            return EncodeElsewhere(image, metadata, format, options, out);
#endif
    }
    return Failure{"unknown output format"};
}

Status EncodeAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                       ImageFormat format, const EncodeOptions& options, std::FILE* out) {
    (void)first, (void)animation, (void)metadata, (void)options, (void)out;
#if FILTERHOST_WITH_GIF
    if (format == ImageFormat::kGif) {
        return EncodeGifAnimation(first, animation, metadata, out);
    }
#endif
#if FILTERHOST_WITH_WEBP
    if (format == ImageFormat::kWebp) {
        return EncodeWebpAnimation(first, animation, metadata, options, out);
    }
#endif
    return Failure{std::string(FormatName(format)) + " output holds no animation"};
}

}  // namespace filterhost
