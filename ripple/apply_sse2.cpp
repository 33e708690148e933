#include "apply_sse2.h"

#include "simd_support.h"

#if RIPPLE_HAVE_SSE2

#include <emmintrin.h>

#include "fast_warp.h"
#include "offset_kernel.h"
#include "ripple_constants.h"
#include "ripple_sine_sse2.h"

namespace ripple {

namespace {

// Rounded to float and widened again, as the reference rounds a, k, s, r2.
inline __m128d RoundToFloat(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

struct FloatOffsets {
    __m128 ox;  // two lanes, in the low half
    __m128 oy;
};

// The reference's displacement of two pixels, rounded to float but not yet to integers.
inline FloatOffsets OffsetsOf(const QuadrantRow& row, __m128d dx) {
    using sine::Set2;
    const __m128d one = Set2(1.0);
    const __m128d dx2 = _mm_mul_pd(dx, dx);
    const __m128d r2 = RoundToFloat(_mm_add_pd(_mm_mul_pd(dx2, Set2(row.q)), Set2(row.v)));
    const __m128d t = _mm_sub_pd(one, r2);
    const __m128d a = RoundToFloat(_mm_sqrt_pd(t));
    // d is 0 only at the centre; 1 there makes its displacement 0 * s * 1 * a * 30 = 0, the
    // reference's "copied unchanged".
    const __m128d d = _mm_max_pd(_mm_sqrt_pd(_mm_add_pd(dx2, Set2(row.dy2))), one);
    const __m128d k = RoundToFloat(_mm_div_pd(one, d));
    const __m128d s = RoundToFloat(RippleSineSse2(_mm_mul_pd(Set2(kFrequency), t)));
    const __m128d amplitude = Set2(kAmplitude);
    const __m128d ox = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(dx, s), k), a), amplitude);
    const __m128d oy =
        _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_mul_pd(Set2(row.dy), s), k), a), amplitude);
    return {_mm_cvtpd_ps(ox), _mm_cvtpd_ps(oy)};
}

void OffsetsSse2(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                 std::int32_t* ox, std::int32_t* oy) {
    // Lanes past the end repeat the last pixel, so every lane stays inside the ellipse.
    const __m128d last = sine::Set2(static_cast<double>(first_dx + count - 1));
    const __m128d step = sine::Set2(4.0);
    const double first = static_cast<double>(first_dx);
    __m128d dx_low = _mm_setr_pd(first, first + 1.0);
    __m128d dx_high = _mm_setr_pd(first + 2.0, first + 3.0);
    for (std::int32_t i = 0; i < count; i += 4) {
        const FloatOffsets low = OffsetsOf(row, _mm_min_pd(dx_low, last));
        const FloatOffsets high = OffsetsOf(row, _mm_min_pd(dx_high, last));
        // To integers by the current rounding mode, halves to even, as nearbyint.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ox + i),
                         _mm_cvtps_epi32(_mm_movelh_ps(low.ox, high.ox)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(oy + i),
                         _mm_cvtps_epi32(_mm_movelh_ps(low.oy, high.oy)));
        dx_low = _mm_add_pd(dx_low, step);
        dx_high = _mm_add_pd(dx_high, step);
    }
}

}  // namespace

RIPPLE_REALIGN_STACK std::int32_t ApplySse2(std::int32_t width, std::int32_t height,
                                            const std::uint8_t* source,
                                            std::uint8_t* destination) noexcept {
    return ApplyFast(width, height, source, destination, OffsetsSse2);
}

}  // namespace ripple

#endif  // RIPPLE_HAVE_SSE2
