// PNG files through libpng. Every colour type, bit depth and interlacing is read as 8-bit
// RGB, with an alpha plane when the file has alpha or a transparent colour.

#ifndef RIPPLE_HOST_PNG_CODEC_H
#define RIPPLE_HOST_PNG_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "expected.h"
#include "image.h"
#include "metadata.h"

namespace filterhost {

// Checks the header against `limits` before allocating anything.
Expected<DecodedPicture> DecodePng(const std::uint8_t* bytes, std::size_t size,
                                         const ImageLimits& limits);

Status EncodePng(const Image& image, const Metadata& metadata, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PNG_CODEC_H
