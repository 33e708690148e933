// BMP files, read and written by the host itself: a BMP's 24-bit rows are PixelBuffer24 rows.
//
// Reads 24-bit, 32-bit (BI_RGB and BI_BITFIELDS) and 8-bit palettized files, bottom-up and
// top-down. Writes 24-bit files, or 32-bit ones with an alpha mask when the image has alpha.

#ifndef RIPPLE_HOST_BMP_CODEC_H
#define RIPPLE_HOST_BMP_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "expected.h"
#include "image.h"
#include "metadata.h"

namespace filterhost {

bool LooksLikeBmp(const std::uint8_t* bytes, std::size_t size);

// Checks the header against `limits` and the file's length before allocating anything.
Expected<DecodedPicture> DecodeBmp(const std::uint8_t* bytes, std::size_t size,
                                         const ImageLimits& limits);

Status EncodeBmp(const Image& image, const Metadata& metadata, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BMP_CODEC_H
