// Whether every picture libheif would build for a HEIF file's primary image fits the limits
// and the size the file states for it. libheif 1.15 allocates what a grid's or overlay's canvas
// and what each coded stream declare, whatever the stated sizes say, so a small file stating a
// small picture could make it allocate gigabytes.

#ifndef RIPPLE_HOST_HEIF_PICTURE_SIZES_H
#define RIPPLE_HOST_HEIF_PICTURE_SIZES_H

#include <cstddef>
#include <cstdint>

#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Checks the primary image, the images it is derived from (a grid's tiles, an overlay's
// inputs) and its alpha plane: each stated size within `limits`; a canvas no larger than its
// stated size; a coded picture no larger than its stated size padded to whole coding blocks;
// a grid's tiles reaching less than a tile past its canvas. Reads no pixels.
Status CheckHeifPictureSizes(const std::uint8_t* bytes, std::size_t size,
                             const ImageLimits& limits);

}  // namespace filterhost

#endif  // RIPPLE_HOST_HEIF_PICTURE_SIZES_H
