// Rounding to the nearest integer, halves to even, by IEEE double arithmetic alone.
//
// The C runtime's nearbyint is not used: MinGW's is x87 code (frndint, ruled by the x87 control
// word rather than the SSE one) on 32- and 64-bit Windows alike, and the warp's pixels must not
// depend on which runtime or which control word the host happens to have.

#ifndef RIPPLE_RIPPLE_ROUND_HALF_EVEN_H
#define RIPPLE_RIPPLE_ROUND_HALF_EVEN_H

#include <cstdint>

namespace ripple {

// 1.5 * 2^52: a sum with it has no fraction bits left, so the default rounding mode rounds it
// to an integer, halves to even; taking the constant off again is exact (for |value| < 2^51).
inline constexpr double kRoundMagic = 6755399441055744.0;

// For |value| < 2^31.
inline std::int32_t RoundHalfEven(double value) {
    return static_cast<std::int32_t>((value + kRoundMagic) - kRoundMagic);
}

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_ROUND_HALF_EVEN_H
