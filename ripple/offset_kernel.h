// The per-pixel math of the fast paths, as a kernel the shared frame (fast_warp.h) calls.

#ifndef RIPPLE_RIPPLE_OFFSET_KERNEL_H
#define RIPPLE_RIPPLE_OFFSET_KERNEL_H

#include <cstdint>

namespace ripple {

// One row of the quadrant dx >= 0, dy >= 0, with the row's values rounded as the reference
// rounds them and widened to double.
struct QuadrantRow {
    double q;    // float(1 / cx^2)
    double v;    // float(dy^2 / cy^2)
    double dy;   // |dy|
    double dy2;  // dy^2
};

// Entries a kernel fills per call, and the size of the arrays it is given. A multiple of every
// kernel's lane count, so a kernel may always store whole vectors.
inline constexpr std::int32_t kOffsetChunk = 128;

// For dx = first_dx + i, i in [0, count), all inside the ellipse (r2 <= 1): ox[i] and oy[i]
// become the reference's rounded displacement of pixel (cx - dx, cy - dy), 0 at the centre.
// count is in [1, kOffsetChunk]; entries past count up to the next multiple of the kernel's
// lane count may be written with a copy of the last one. |dx|, |dy| < 2^26.
using OffsetKernel = void (*)(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                              std::int32_t* ox, std::int32_t* oy);

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_OFFSET_KERNEL_H
