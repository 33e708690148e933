// The reference ripple warp: one pixel at a time, exactly as the algorithm reads.

#ifndef RIPPLE_RIPPLE_APPLY_SCALAR_H
#define RIPPLE_RIPPLE_APPLY_SCALAR_H

#include <cstdint>

namespace ripple {

// Warps `source` into `destination` (both PixelBuffer24 of width x height). Rows are visited
// in memory order and pixels left to right, each destination pixel written once from a source
// pixel read just before, so an in-place call is well defined. Returns 1; 0 when a buffer is
// null for a non-empty image. Row tail bytes are never touched.
std::int32_t ApplyScalar(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                         std::uint8_t* destination) noexcept;

// The displacement of a pixel dx, dy from the centre whose r2 is inside (r2 <= 1) and which is
// not the centre, as the floats the reference rounds to integers. ApplyScalar's own steps, for
// checks of the fast paths' kernels.
struct Displacement {
    float ox;
    float oy;
};
Displacement DisplacementOf(std::int64_t dx, std::int64_t dy, float r2) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_APPLY_SCALAR_H
