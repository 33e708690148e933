// The frame the fast paths share: rows in mirror pairs, each row's inside span, copying. The
// kernel supplies the per-pixel math.

#ifndef RIPPLE_RIPPLE_FAST_WARP_H
#define RIPPLE_RIPPLE_FAST_WARP_H

#include <cstdint>

#include "offset_kernel.h"

namespace ripple {

// ApplyScalar's contract and bytes. Displacements depend only on dx^2 and dy^2 and change sign
// with dx and dy exactly, so the kernel runs once for the four pixels (cx +- dx, cy +- dy);
// pixels outside the ellipse are copied a span at a time. When the buffers overlap, rows and
// pixels are copied in the reference's order instead, reading the buffer as it then is.
std::int32_t ApplyFast(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                       std::uint8_t* destination, OffsetKernel kernel) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_FAST_WARP_H
