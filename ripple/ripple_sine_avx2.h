// RippleSine four lanes at a time with AVX2. The same operations on the same values in the same
// order as the scalar function, so each lane's result has exactly the scalar bits. Every
// function here is compiled for AVX2 alone (no FMA, which would change the bits) and may only
// run after CpuSupports(SimdLevel::kAvx2).

#ifndef RIPPLE_RIPPLE_SINE_AVX2_H
#define RIPPLE_RIPPLE_SINE_AVX2_H

#include "simd_support.h"

#if RIPPLE_HAVE_AVX2

#include <immintrin.h>

#include <cstdint>

#include "ripple_sine.h"
#include "ripple_sine_sse2.h"  // the CosSplit bounds

namespace ripple::sine {

RIPPLE_TARGET_AVX2 inline __m256d Set4(double value) { return _mm256_set1_pd(value); }

RIPPLE_TARGET_AVX2 inline __m256i Set4Bits(std::uint64_t bits) {
    return _mm256_set1_epi64x(static_cast<long long>(bits));
}

RIPPLE_TARGET_AVX2 inline __m256d CosSplitAvx2(__m256d y0) {
    const __m256d abs_y0 = _mm256_andnot_pd(_mm256_castsi256_pd(Set4Bits(kSignBit)), y0);
    // (high - 0x00200000) << 32: the high word less the bias, the low word cleared.
    const __m256i mid =
        _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(abs_y0), Set4Bits(kLowWordMask)),
                         Set4Bits(kCosSplitBias));
    const __m256d small = _mm256_cmp_pd(abs_y0, Set4(kCosSmallBound), _CMP_LT_OQ);
    const __m256d large = _mm256_cmp_pd(abs_y0, Set4(kCosLargeBound), _CMP_GE_OQ);
    const __m256d mid_or_large =
        _mm256_blendv_pd(_mm256_castsi256_pd(mid), Set4(kCosLargeQx), large);
    return _mm256_andnot_pd(small, mid_or_large);  // small: 0
}

}  // namespace ripple::sine

namespace ripple {

RIPPLE_TARGET_AVX2 inline __m256d RippleSineAvx2(__m256d x) {
    using namespace sine;
    const __m256d magic = Set4(kRoundMagic);
    // The low word of x * 2/pi + magic holds n, which also picks the quadrant below.
    const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(x, Set4(kInvPio2)), magic);
    const __m256d fn = _mm256_sub_pd(shifted, magic);
    __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(fn, Set4(kPio2Part1)));
    __m256d t = r;
    __m256d w = _mm256_mul_pd(fn, Set4(kPio2Part2));
    r = _mm256_sub_pd(t, w);
    w = _mm256_sub_pd(_mm256_mul_pd(fn, Set4(kPio2Part2Tail)),
                      _mm256_sub_pd(_mm256_sub_pd(t, r), w));
    t = r;
    w = _mm256_mul_pd(fn, Set4(kPio2Part3));
    r = _mm256_sub_pd(t, w);
    w = _mm256_sub_pd(_mm256_mul_pd(fn, Set4(kPio2Part3Tail)),
                      _mm256_sub_pd(_mm256_sub_pd(t, r), w));
    const __m256d y0 = _mm256_sub_pd(r, w);
    const __m256d y1 = _mm256_sub_pd(_mm256_sub_pd(r, y0), w);

    const __m256d z = _mm256_mul_pd(y0, y0);
    // sin(y0 + y1)
    const __m256d v = _mm256_mul_pd(z, y0);
    __m256d sp = _mm256_add_pd(Set4(kS5), _mm256_mul_pd(z, Set4(kS6)));
    sp = _mm256_add_pd(Set4(kS4), _mm256_mul_pd(z, sp));
    sp = _mm256_add_pd(Set4(kS3), _mm256_mul_pd(z, sp));
    sp = _mm256_add_pd(Set4(kS2), _mm256_mul_pd(z, sp));
    const __m256d inner = _mm256_sub_pd(_mm256_mul_pd(Set4(0.5), y1), _mm256_mul_pd(v, sp));
    const __m256d sin_r = _mm256_sub_pd(
        y0, _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(z, inner), y1), _mm256_mul_pd(v, Set4(kS1))));
    // cos(y0 + y1)
    __m256d cp = _mm256_add_pd(Set4(kC5), _mm256_mul_pd(z, Set4(kC6)));
    cp = _mm256_add_pd(Set4(kC4), _mm256_mul_pd(z, cp));
    cp = _mm256_add_pd(Set4(kC3), _mm256_mul_pd(z, cp));
    cp = _mm256_add_pd(Set4(kC2), _mm256_mul_pd(z, cp));
    cp = _mm256_add_pd(Set4(kC1), _mm256_mul_pd(z, cp));
    cp = _mm256_mul_pd(z, cp);
    const __m256d qx = CosSplitAvx2(y0);
    const __m256d hz = _mm256_sub_pd(_mm256_mul_pd(Set4(0.5), z), qx);
    const __m256d cos_r = _mm256_sub_pd(
        _mm256_sub_pd(Set4(1.0), qx),
        _mm256_sub_pd(hz, _mm256_sub_pd(_mm256_mul_pd(z, cp), _mm256_mul_pd(y0, y1))));

    // n & 1 picks cos over sin (blendv reads the sign bit), n & 2 flips the sign (negation is
    // exact).
    const __m256i n = _mm256_castpd_si256(shifted);
    const __m256d picked =
        _mm256_blendv_pd(sin_r, cos_r, _mm256_castsi256_pd(_mm256_slli_epi64(n, 63)));
    const __m256d sign =
        _mm256_castsi256_pd(_mm256_and_si256(_mm256_slli_epi64(n, 62), Set4Bits(kSignBit)));
    return _mm256_xor_pd(picked, sign);
}

}  // namespace ripple

#endif  // RIPPLE_HAVE_AVX2

#endif  // RIPPLE_RIPPLE_SINE_AVX2_H
