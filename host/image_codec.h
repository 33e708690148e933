// The file formats the host reads and writes, chosen by content on input and by the file
// name's extension on output.

#ifndef RIPPLE_HOST_IMAGE_CODEC_H
#define RIPPLE_HOST_IMAGE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "expected.h"
#include "image.h"

namespace filterhost {

enum class ImageFormat { kPng, kJpeg, kBmp };

const char* FormatName(ImageFormat format);

// Whether this build reads and writes `format` (PNG and JPEG need their libraries).
bool FormatBuiltIn(ImageFormat format);

// .png, .jpg, .jpeg or .bmp, in any letter case; nothing for any other name.
std::optional<ImageFormat> FormatFromExtension(const std::string& path);

// Decodes a whole file held in memory, whatever its format. Checks the picture's size against
// `limits` from its header, before allocating for it. Never aborts on bad bytes.
Expected<Image> DecodeImage(const std::uint8_t* bytes, std::size_t size, const ImageLimits& limits);

inline constexpr int kDefaultJpegQuality = 90;

struct EncodeOptions {
    int jpeg_quality = kDefaultJpegQuality;  // 1 to 100
};

Status EncodeImage(const Image& image, ImageFormat format, const EncodeOptions& options,
                   std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_IMAGE_CODEC_H
