#include "apply_avx2.h"

#include "simd_support.h"

#if RIPPLE_HAVE_AVX2

#include <immintrin.h>

#include "fast_warp.h"
#include "offset_kernel.h"
#include "ripple_constants.h"
#include "ripple_sine_avx2.h"

// Only the functions marked RIPPLE_TARGET_AVX2 are compiled for AVX2; this file is built with
// the baseline flags, so nothing inline from a library header can come out in AVX2 and be
// picked by the linker for code that runs on any CPU.

namespace ripple {

namespace {

// Rounded to float and widened again, as the reference rounds a, k, s, r2.
RIPPLE_TARGET_AVX2 inline __m256d RoundToFloat(__m256d x) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(x));
}

struct FloatOffsets {
    __m128 ox;
    __m128 oy;
};

// The reference's displacement of four pixels, rounded to float but not yet to integers.
RIPPLE_TARGET_AVX2 inline FloatOffsets OffsetsOf(const QuadrantRow& row, __m256d dx) {
    using sine::Set4;
    const __m256d one = Set4(1.0);
    const __m256d dx2 = _mm256_mul_pd(dx, dx);
    const __m256d r2 = RoundToFloat(_mm256_add_pd(_mm256_mul_pd(dx2, Set4(row.q)), Set4(row.v)));
    const __m256d t = _mm256_sub_pd(one, r2);
    const __m256d a = RoundToFloat(_mm256_sqrt_pd(t));
    // d is 0 only at the centre; 1 there makes its displacement 0 * s * 1 * a * 30 = 0, the
    // reference's "copied unchanged".
    const __m256d d = _mm256_max_pd(_mm256_sqrt_pd(_mm256_add_pd(dx2, Set4(row.dy2))), one);
    const __m256d k = RoundToFloat(_mm256_div_pd(one, d));
    const __m256d s = RoundToFloat(RippleSineAvx2(_mm256_mul_pd(Set4(kFrequency), t)));
    const __m256d amplitude = Set4(kAmplitude);
    const __m256d ox =
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(dx, s), k), a), amplitude);
    const __m256d oy = _mm256_mul_pd(
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(Set4(row.dy), s), k), a), amplitude);
    return {_mm256_cvtpd_ps(ox), _mm256_cvtpd_ps(oy)};
}

RIPPLE_TARGET_AVX2 void OffsetsAvx2(const QuadrantRow& row, std::int32_t first_dx,
                                    std::int32_t count, std::int32_t* ox, std::int32_t* oy) {
    using sine::Set4;
    // Lanes past the end repeat the last pixel, so every lane stays inside the ellipse.
    const __m256d last = Set4(static_cast<double>(first_dx + count - 1));
    const __m256d step = Set4(8.0);
    __m256d dx_low =
        _mm256_add_pd(Set4(static_cast<double>(first_dx)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    __m256d dx_high = _mm256_add_pd(dx_low, Set4(4.0));
    for (std::int32_t i = 0; i < count; i += 8) {
        const FloatOffsets low = OffsetsOf(row, _mm256_min_pd(dx_low, last));
        const FloatOffsets high = OffsetsOf(row, _mm256_min_pd(dx_high, last));
        // To integers by the current rounding mode, halves to even, as nearbyint.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ox + i),
                            _mm256_cvtps_epi32(_mm256_set_m128(high.ox, low.ox)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(oy + i),
                            _mm256_cvtps_epi32(_mm256_set_m128(high.oy, low.oy)));
        dx_low = _mm256_add_pd(dx_low, step);
        dx_high = _mm256_add_pd(dx_high, step);
    }
}

}  // namespace

RIPPLE_REALIGN_STACK std::int32_t ApplyAvx2(std::int32_t width, std::int32_t height,
                                            const std::uint8_t* source,
                                            std::uint8_t* destination) noexcept {
    return ApplyFast(width, height, source, destination, OffsetsAvx2);
}

}  // namespace ripple

#endif  // RIPPLE_HAVE_AVX2
