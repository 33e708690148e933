// The file formats the host reads and writes, chosen by content on input and by the file
// name's extension on output.

#ifndef RIPPLE_HOST_IMAGE_CODEC_H
#define RIPPLE_HOST_IMAGE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "metadata/metadata.h"
#include "pipeline/expected.h"
#include "pipeline/image.h"

namespace filterhost {

enum class ImageFormat { kPng, kJpeg, kBmp, kTiff, kGif, kWebp, kHeic, kAvif, kJxl, kJp2, kJ2k };

// Every format, in the order --help lists them.
inline constexpr ImageFormat kAllFormats[] = {
    ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kBmp,  ImageFormat::kTiff,
    ImageFormat::kGif, ImageFormat::kWebp, ImageFormat::kHeic, ImageFormat::kAvif,
    ImageFormat::kJxl, ImageFormat::kJp2,  ImageFormat::kJ2k};

const char* FormatName(ImageFormat format);

// Whether this build reads `format`, and whether it writes it.
bool FormatReadable(ImageFormat format);
bool FormatWritable(ImageFormat format);

// Whether the format stores an alpha channel; pictures with alpha are composited over a
// background before they go into one that does not.
bool FormatHoldsAlpha(ImageFormat format);

// Whether the format has a place for Photoshop's image resources, and so for IPTC.
bool FormatHoldsPhotoshopResources(ImageFormat format);

// Whether the format holds an animation: GIF and WebP. Others get an animation's first frame.
bool FormatAnimates(ImageFormat format);

// Whether the format stores grey pictures as grey (one channel), so that a grey colour profile
// fits them.
bool FormatHoldsGrey(ImageFormat format);

// .png, .jpg, .jpeg, .bmp, .tif, .tiff, .gif, .webp, .heic, .heif, .avif, .jxl, .jp2, .j2k or
// .j2c, in any letter case; nothing for any other name.
std::optional<ImageFormat> FormatFromExtension(const std::string& path);

// The format whose signature `bytes` start with, whether or not this build reads it.
std::optional<ImageFormat> FormatOfContent(const std::uint8_t* bytes, std::size_t size);

// How many leading bytes RecognisePicture needs to tell a picture from other content.
inline constexpr std::size_t kPictureSignatureBytes = 12;

// Fails, with the reason DecodeImage would give, when the first bytes of a file are no
// signature of a format filterhost reads. Lets a reader refuse a stream that is no picture
// (/dev/zero) before reading it whole.
Status RecognisePicture(const std::uint8_t* bytes, std::size_t size);

// Decodes a whole file held in memory, whatever its format, with what it carries. Checks the
// picture's size against `limits` from its header, before allocating for it. Never aborts on
// bad bytes. The metadata is as the file stored it; the EXIF is not yet checked.
Expected<DecodedPicture> DecodeImage(const std::uint8_t* bytes, std::size_t size,
                                     const ImageLimits& limits);

inline constexpr int kDefaultQuality = 90;

// How hard the PNG writer works (--png-compression). kDefault writes photos fast and drawings
// as small as libpng's defaults would; kFast skips the second, thorough pass drawings get;
// kSmall tries harder on every part of the picture, for files a little smaller, several
// times slower.
enum class PngEffort { kFast, kDefault, kSmall };

struct EncodeOptions {
    int quality = kDefaultQuality;  // JPEG, lossy WebP, HEIC, AVIF, JPEG XL, JPEG 2000: 1 to 100
    bool lossless = false;          // WebP, HEIC, AVIF, JPEG XL, JPEG 2000
    // PNG: threads compressing one picture, 0 for every core. The file is the same for any
    // number; a batch running a picture per core may ask for 1.
    unsigned threads = 0;
    PngEffort png_effort = PngEffort::kDefault;
};

// Writes `image` with as much of `metadata` as the format holds. A picture with alpha must not
// reach a format without it (the caller composites first); a grey one is written as grey where
// the format can.
Status EncodeImage(const Image& image, const Metadata& metadata, ImageFormat format,
                   const EncodeOptions& options, std::FILE* out);

// Writes an animation into a format that holds one: `first`, then `animation`'s later frames,
// each a whole canvas of the same size, with their delays and the loop count.
Status EncodeAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                       ImageFormat format, const EncodeOptions& options, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_IMAGE_CODEC_H
