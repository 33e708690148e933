// RippleSine two lanes at a time with SSE2. The same operations on the same values in the same
// order as the scalar function, so each lane's result has exactly the scalar bits.

#ifndef RIPPLE_RIPPLE_SINE_SSE2_H
#define RIPPLE_RIPPLE_SINE_SSE2_H

#include "simd_support.h"

#if RIPPLE_HAVE_SSE2

#include <emmintrin.h>

#include <cstdint>

#include "ripple_sine.h"

namespace ripple::sine {

// CosSplit's thresholds on the high word as bounds on |y0|: for a non-negative double, the
// high word is below H exactly when the value is below the double with high word H and low
// word 0, and above H exactly when the value is at least the one with high word H + 1.
inline constexpr double kCosSmallBound = FromBits(std::uint64_t{kCosSmallHigh} << 32);
inline constexpr double kCosLargeBound = FromBits(std::uint64_t{kCosLargeHigh + 1} << 32);
inline constexpr std::uint64_t kLowWordMask = 0xFFFFFFFF00000000u;
inline constexpr std::uint64_t kCosSplitBias = std::uint64_t{0x00200000} << 32;
inline constexpr std::uint64_t kSignBit = 0x8000000000000000u;

inline __m128d Set2(double value) { return _mm_set1_pd(value); }

inline __m128i Set2Bits(std::uint64_t bits) {
    return _mm_set1_epi64x(static_cast<long long>(bits));
}

inline __m128d CosSplitSse2(__m128d y0) {
    const __m128d abs_y0 = _mm_andnot_pd(_mm_castsi128_pd(Set2Bits(kSignBit)), y0);
    // (high - 0x00200000) << 32: the high word less the bias, the low word cleared.
    const __m128i mid = _mm_sub_epi64(
        _mm_and_si128(_mm_castpd_si128(abs_y0), Set2Bits(kLowWordMask)), Set2Bits(kCosSplitBias));
    const __m128d small = _mm_cmplt_pd(abs_y0, _mm_set1_pd(kCosSmallBound));
    const __m128d large = _mm_cmpge_pd(abs_y0, _mm_set1_pd(kCosLargeBound));
    const __m128d mid_or_large = _mm_or_pd(_mm_and_pd(large, _mm_set1_pd(kCosLargeQx)),
                                           _mm_andnot_pd(large, _mm_castsi128_pd(mid)));
    return _mm_andnot_pd(small, mid_or_large);  // small: 0
}

}  // namespace ripple::sine

namespace ripple {

inline __m128d RippleSineSse2(__m128d x) {
    using namespace sine;
    const __m128d magic = Set2(kRoundMagic);
    // The low word of x * 2/pi + magic holds n, which also picks the quadrant below.
    const __m128d shifted = _mm_add_pd(_mm_mul_pd(x, Set2(kInvPio2)), magic);
    const __m128d fn = _mm_sub_pd(shifted, magic);
    __m128d r = _mm_sub_pd(x, _mm_mul_pd(fn, Set2(kPio2Part1)));
    __m128d t = r;
    __m128d w = _mm_mul_pd(fn, Set2(kPio2Part2));
    r = _mm_sub_pd(t, w);
    w = _mm_sub_pd(_mm_mul_pd(fn, Set2(kPio2Part2Tail)), _mm_sub_pd(_mm_sub_pd(t, r), w));
    t = r;
    w = _mm_mul_pd(fn, Set2(kPio2Part3));
    r = _mm_sub_pd(t, w);
    w = _mm_sub_pd(_mm_mul_pd(fn, Set2(kPio2Part3Tail)), _mm_sub_pd(_mm_sub_pd(t, r), w));
    const __m128d y0 = _mm_sub_pd(r, w);
    const __m128d y1 = _mm_sub_pd(_mm_sub_pd(r, y0), w);

    const __m128d z = _mm_mul_pd(y0, y0);
    // sin(y0 + y1)
    const __m128d v = _mm_mul_pd(z, y0);
    __m128d sp = _mm_add_pd(Set2(kS5), _mm_mul_pd(z, Set2(kS6)));
    sp = _mm_add_pd(Set2(kS4), _mm_mul_pd(z, sp));
    sp = _mm_add_pd(Set2(kS3), _mm_mul_pd(z, sp));
    sp = _mm_add_pd(Set2(kS2), _mm_mul_pd(z, sp));
    const __m128d inner = _mm_sub_pd(_mm_mul_pd(Set2(0.5), y1), _mm_mul_pd(v, sp));
    const __m128d sin_r =
        _mm_sub_pd(y0, _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(z, inner), y1), _mm_mul_pd(v, Set2(kS1))));
    // cos(y0 + y1)
    __m128d cp = _mm_add_pd(Set2(kC5), _mm_mul_pd(z, Set2(kC6)));
    cp = _mm_add_pd(Set2(kC4), _mm_mul_pd(z, cp));
    cp = _mm_add_pd(Set2(kC3), _mm_mul_pd(z, cp));
    cp = _mm_add_pd(Set2(kC2), _mm_mul_pd(z, cp));
    cp = _mm_add_pd(Set2(kC1), _mm_mul_pd(z, cp));
    cp = _mm_mul_pd(z, cp);
    const __m128d qx = CosSplitSse2(y0);
    const __m128d hz = _mm_sub_pd(_mm_mul_pd(Set2(0.5), z), qx);
    const __m128d cos_r =
        _mm_sub_pd(_mm_sub_pd(Set2(1.0), qx),
                   _mm_sub_pd(hz, _mm_sub_pd(_mm_mul_pd(z, cp), _mm_mul_pd(y0, y1))));

    // n & 1 picks cos over sin, n & 2 flips the sign (negation is exact).
    const __m128i n = _mm_castpd_si128(shifted);
    const __m128d odd =
        _mm_castsi128_pd(_mm_sub_epi64(_mm_setzero_si128(), _mm_and_si128(n, Set2Bits(1))));
    const __m128d picked = _mm_or_pd(_mm_and_pd(odd, cos_r), _mm_andnot_pd(odd, sin_r));
    const __m128d sign = _mm_castsi128_pd(_mm_and_si128(_mm_slli_epi64(n, 62), Set2Bits(kSignBit)));
    return _mm_xor_pd(picked, sign);
}

}  // namespace ripple

#endif  // RIPPLE_HAVE_SSE2

#endif  // RIPPLE_RIPPLE_SINE_SSE2_H
