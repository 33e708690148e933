#include "simd_support.h"

#if RIPPLE_HAVE_SSE2

#include <emmintrin.h>

#include "cpu_features.h"
#include "simd_path_functions.h"

namespace ripple {

namespace {
namespace lanes {

// One SSE2 vector: two doubles.
struct Sse2 {
    using Vector = __m128d;
    static constexpr std::int32_t kWidth = 2;

    RIPPLE_LANE_INLINE static __m128i Bits(std::uint64_t bits) {
        return _mm_set1_epi64x(static_cast<long long>(bits));
    }

    RIPPLE_LANE_INLINE static Vector Set(double value) { return _mm_set1_pd(value); }
    RIPPLE_LANE_INLINE static Vector Iota(double first) { return _mm_setr_pd(first, first + 1.0); }
    RIPPLE_LANE_INLINE static Vector Load(const double* from) { return _mm_load_pd(from); }
    RIPPLE_LANE_INLINE static void Store(double* to, Vector a) { _mm_store_pd(to, a); }
    RIPPLE_LANE_INLINE static Vector Add(Vector a, Vector b) { return _mm_add_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Sub(Vector a, Vector b) { return _mm_sub_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Mul(Vector a, Vector b) { return _mm_mul_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Div(Vector a, Vector b) { return _mm_div_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Sqrt(Vector a) { return _mm_sqrt_pd(a); }
    RIPPLE_LANE_INLINE static Vector Min(Vector a, Vector b) { return _mm_min_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Max(Vector a, Vector b) { return _mm_max_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector RoundToFloat(Vector a) {
        return _mm_cvtps_pd(_mm_cvtpd_ps(a));
    }
    RIPPLE_LANE_INLINE static void StoreRounded(std::int32_t* to, Vector a) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_cvtps_epi32(_mm_cvtpd_ps(a)));
    }
    RIPPLE_LANE_INLINE static void StoreFloat(float* to, Vector a) {
        _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(a));
    }
    RIPPLE_LANE_INLINE static Vector Abs(Vector a) {
        return _mm_andnot_pd(_mm_castsi128_pd(Bits(kSignBit)), a);
    }
    RIPPLE_LANE_INLINE static Vector Less(Vector a, Vector b) { return _mm_cmplt_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector GreaterEqual(Vector a, Vector b) { return _mm_cmpge_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Select(Vector mask, Vector if_set, Vector if_clear) {
        return _mm_or_pd(_mm_and_pd(mask, if_set), _mm_andnot_pd(mask, if_clear));
    }
    RIPPLE_LANE_INLINE static Vector ZeroWhere(Vector mask, Vector a) {
        return _mm_andnot_pd(mask, a);
    }
    RIPPLE_LANE_INLINE static int SignBits(Vector a) { return _mm_movemask_pd(a); }
    RIPPLE_LANE_INLINE static Vector Xor(Vector a, Vector b) { return _mm_xor_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector CosSplitBits(Vector abs_y0) {
        return _mm_castsi128_pd(_mm_sub_epi64(
            _mm_and_si128(_mm_castpd_si128(abs_y0), Bits(kHighWordMask)), Bits(kCosSplitBias)));
    }
    RIPPLE_LANE_INLINE static Vector OddMask(Vector shifted) {
        const __m128i bit0 = _mm_and_si128(_mm_castpd_si128(shifted), Bits(1));
        return _mm_castsi128_pd(_mm_sub_epi64(_mm_setzero_si128(), bit0));
    }
    RIPPLE_LANE_INLINE static Vector SignOfBit1(Vector shifted) {
        return _mm_castsi128_pd(
            _mm_and_si128(_mm_slli_epi64(_mm_castpd_si128(shifted), 62), Bits(kSignBit)));
    }
};

}  // namespace lanes
}  // namespace

const SimdPath kSse2Path = lanes::MakeSimdPath<lanes::Sse2>("sse2", CpuRunsBaseline);

}  // namespace ripple

#endif  // RIPPLE_HAVE_SSE2
