// Rounding to the nearest integer, halves to even, by IEEE double arithmetic alone.
//
// The C runtime's nearbyint is not used: MinGW's is x87 code (frndint, ruled by the x87 control
// word rather than the SSE one) on 32- and 64-bit Windows alike, and the warp's pixels must not
// depend on which runtime or which control word the host happens to have.

#ifndef RIPPLE_RIPPLE_ROUND_HALF_EVEN_H
#define RIPPLE_RIPPLE_ROUND_HALF_EVEN_H

#include <cstdint>

namespace ripple {

// For |value| < 2^31. The sum with 1.5 * 2^52 has no fraction bits left, so the default rounding
// mode rounds it to an integer, halves to even; taking the constant off again is exact.
inline std::int32_t RoundHalfEven(double value) {
    constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52
    return static_cast<std::int32_t>((value + kRoundMagic) - kRoundMagic);
}

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_ROUND_HALF_EVEN_H
