// BMP files, read and written by the host itself on every platform: a BMP's 24-bit rows are
// PixelBuffer24 rows.
//
// Reads what common writers produce: 1-, 2-, 4- and 8-bit palettes, RLE4 and RLE8, 16-bit
// (5-5-5, 5-6-5 and any bit masks), 24-bit, 32-bit (BI_RGB and bit masks, with alpha), OS/2
// 1.x and 2.x headers (OS/2 RLE24 too) and Windows 3 to V5 headers, bottom-up and top-down.
// Pixels run-length coded data never sets are transparent. Reads the resolution and a V5
// header's embedded colour profile; a palette of greys makes a grey picture.
//
// Writes 24-bit files; 32-bit ones with a V5 header and an alpha mask when the image has
// alpha; 8-bit ones with a grey palette for a grey image. A V5 header carries the colour
// profile when there is one.

#ifndef RIPPLE_HOST_BMP_CODEC_H
#define RIPPLE_HOST_BMP_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Checks the header against `limits` and the file's length before allocating anything.
Expected<DecodedPicture> DecodeBmp(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits);

Status EncodeBmp(const Image& image, const Metadata& metadata, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BMP_CODEC_H
