/*
 * Computes the warp in plain scalar code and fixes the results the vector paths must reproduce.
 * Each destination pixel starts with its own position as the source; inside the ellipse,
 * DisplacementOf supplies an offset that may move it elsewhere. The placing of the float casts is
 * part of the result, because each one rounds, and the fast path repeats the same steps in its own
 * setup.
 */
#include "apply_scalar.h"

#include <cmath>
#include <cstddef>

#include "pixel_buffer.h"
#include "ripple_constants.h"
#include "ripple_sine.h"
#include "round_half_even.h"

namespace ripple {

// Scales the direction (dx, dy) / d by sine, falloff and amplitude. For dx = 3, dy = 4, r2 = 0.75:
// d = 5, k = 0.2, t = 0.25 and a = 0.5, so ox is about 0.3 * s * kAmplitude and oy 0.4 * s *
// kAmplitude. At r2 = 1, a is 0 and the offset vanishes.
Displacement DisplacementOf(std::int64_t dx, std::int64_t dy, float r2) noexcept {
    const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
    const double t = 1.0 - static_cast<double>(r2);
    const float a = static_cast<float>(std::sqrt(t));
    const float k = static_cast<float>(1.0 / d);
    const float s = static_cast<float>(RippleSine(kFrequency * t));
    // Multiplied left to right in double and narrowed once; another order could change the last
    // bit.
    return {static_cast<float>(static_cast<double>(dx) * s * k * a * kAmplitude),
            static_cast<float>(static_cast<double>(dy) * s * k * a * kAmplitude)};
}

std::int32_t ApplyScalar(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                         std::uint8_t* destination) noexcept {
    // Checked before the pointers, so an empty image succeeds even with null buffers.
    if (width <= 0 || height <= 0) {
        return 1;
    }
    if (source == nullptr || destination == nullptr) {
        return 0;
    }
    const std::uint64_t stride = RowStride(width);
    const std::int64_t cx = width / 2;
    const std::int64_t cy = height / 2;
    // Squares in 64-bit: 32-bit ones overflow past 46,340 pixels.
    const float cx2 = static_cast<float>(cx * cx);
    const float cy2 = static_cast<float>(cy * cy);
    // With a width of 1, cx2 is 0 and q is infinite; 0 * q then makes r2 NaN.
    const float q = static_cast<float>(1.0 / static_cast<double>(cx2));

    for (std::int64_t y = 0; y < height; ++y) {
        const std::int64_t dy = cy - y;
        const std::int64_t dy2 = dy * dy;
        const float v = static_cast<float>(static_cast<double>(dy2) / static_cast<double>(cy2));
        std::uint8_t* destination_row = destination + stride * static_cast<std::uint64_t>(y);
        const std::uint8_t* source_row = source + stride * static_cast<std::uint64_t>(y);

        for (std::int64_t x = 0; x < width; ++x) {
            const std::int64_t dx = cx - x;
            const std::int64_t dx2 = dx * dx;
            // The sum is formed in double and rounded to float once, before the edge test.
            const float r2 = static_cast<float>(static_cast<double>(dx2) * static_cast<double>(q) +
                                                static_cast<double>(v));
            const std::uint8_t* from = source_row + kBytesPerPixel * static_cast<std::uint64_t>(x);

            // Written as !(r2 <= 1) so that a NaN (W = 1 or H = 1) is outside too.
            if (r2 <= kEllipseEdgeR2) {
                // Only the exact centre has d = 0, and DisplacementOf would divide by it.
                const double d = std::sqrt(static_cast<double>(dx2 + dy2));
                if (d > 0.0) {
                    const Displacement offset = DisplacementOf(dx, dy, r2);
                    // The offset is rounded, not the sum: x = 3 with ox = 2.5 gives 3 + 2 = 5,
                    // while rounding 5.5 would give 6.
                    const std::int64_t sx = x + RoundHalfEven(offset.ox);
                    const std::int64_t sy = y + RoundHalfEven(offset.oy);
                    // A source outside the image is not clamped to the edge; the pixel keeps its
                    // own position.
                    if (sy >= 0 && sy < height && sx >= 0 && sx < width) {
                        from = source + stride * static_cast<std::uint64_t>(sy) +
                               kBytesPerPixel * static_cast<std::uint64_t>(sx);
                    }
                }
            }
            CopyPixel(from, destination_row + kBytesPerPixel * static_cast<std::uint64_t>(x));
        }
    }
    return 1;
}

}  // namespace ripple
