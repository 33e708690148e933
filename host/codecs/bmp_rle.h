// BMP run-length coding (RLE8, RLE4 and OS/2's RLE24), expanded pixel by pixel.
//
// The codes: a count and a colour is a run; 0 0 ends a row, 0 1 ends the picture, 0 2 dx dy
// moves right and up, 0 n starts n literal pixels, padded to an even byte count. Rows run
// bottom-up. Pixels the data skips are never set; the caller decides what they show. A run
// that reaches past the end of its row is cut at the row's end; literal pixels past it are an
// error.

#ifndef RIPPLE_HOST_BMP_RLE_H
#define RIPPLE_HOST_BMP_RLE_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "picture/expected.h"

namespace filterhost {

// Called once for each pixel the data sets: x from the left, row from the bottom, and the
// colour index (RLE8, RLE4) or 0xRRGGBB (RLE24).
using RlePixelSink = std::function<void(std::int32_t x, std::int32_t row, std::uint32_t value)>;

// Expands `size` bytes of `bits`-bit (8, 4 or 24) coded data for a `width` x `height` picture.
// Fails, with a "cannot read BMP: " reason, before any pixel outside the picture would be set
// and when the data ends before the end-of-picture code (unless every row was ended).
Status ExpandBmpRle(const std::uint8_t* data, std::size_t size, int bits, std::int32_t width,
                    std::int32_t height, const RlePixelSink& sink);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BMP_RLE_H
