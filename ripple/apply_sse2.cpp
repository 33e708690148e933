/*
 * Supplies the SSE2 versions of the lane operations, two doubles or four floats at a time, and
 * builds one SimdPath from each struct. The structs hold no state; the path templates call their
 * static functions and take the vector type and width from them. Where SSE2 lacks an instruction
 * that AVX2 has, such as a blend or a float rounding, a short sequence stands in. Masks are whole
 * lanes of ones or zeros, and the bit helpers work on a lane's pattern rather than its value.
 */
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

    // The cast to signed only satisfies the intrinsic's parameter type; the 64 bits are copied to
    // both lanes as they are.
    RIPPLE_LANE_INLINE static __m128i Bits(std::uint64_t bits) {
        return _mm_set1_epi64x(static_cast<long long>(bits));
    }

    RIPPLE_LANE_INLINE static Vector Set(double value) { return _mm_set1_pd(value); }
    // Lane 0 gets first, the lower one in memory order: Iota(6.0) is 6, 7.
    RIPPLE_LANE_INLINE static Vector Iota(double first) { return _mm_setr_pd(first, first + 1.0); }
    // Load and Store need addresses that are multiples of 16 and fault on others.
    RIPPLE_LANE_INLINE static Vector Load(const double* from) { return _mm_load_pd(from); }
    RIPPLE_LANE_INLINE static void Store(double* to, Vector a) { _mm_store_pd(to, a); }
    RIPPLE_LANE_INLINE static Vector Add(Vector a, Vector b) { return _mm_add_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Sub(Vector a, Vector b) { return _mm_sub_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Mul(Vector a, Vector b) { return _mm_mul_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Div(Vector a, Vector b) { return _mm_div_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Sqrt(Vector a) { return _mm_sqrt_pd(a); }
    // minpd and maxpd return the second operand when either is NaN, so the operand order is not
    // interchangeable for such lanes.
    RIPPLE_LANE_INLINE static Vector Min(Vector a, Vector b) { return _mm_min_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Max(Vector a, Vector b) { return _mm_max_pd(a, b); }
    // The narrowing drops the bits a float cannot hold; the widening back is exact.
    RIPPLE_LANE_INLINE static Vector RoundToFloat(Vector a) {
        return _mm_cvtps_pd(_mm_cvtpd_ps(a));
    }
    // Narrowing leaves two floats in the low half and zeros above, so only the low 8 bytes are
    // stored; a full store would overwrite the two integers after them. The float step comes
    // before the integer rounding because the reference rounds a float.
    RIPPLE_LANE_INLINE static void StoreRounded(std::int32_t* to, Vector a) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_cvtps_epi32(_mm_cvtpd_ps(a)));
    }
    // The __m64 cast only suits the intrinsic's pointer type. Two floats, 8 bytes, are written.
    RIPPLE_LANE_INLINE static void StoreFloat(float* to, Vector a) {
        _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(a));
    }
    RIPPLE_LANE_INLINE static Vector Abs(Vector a) {
        return _mm_andnot_pd(_mm_castsi128_pd(Bits(kSignBit)), a);
    }
    RIPPLE_LANE_INLINE static Vector Less(Vector a, Vector b) { return _mm_cmplt_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector GreaterEqual(Vector a, Vector b) { return _mm_cmpge_pd(a, b); }
    // SSE2 has no blend, so the halves are masked and combined. Each mask lane must be all ones or
    // all zeros: a partly set lane would mix bits of both values.
    RIPPLE_LANE_INLINE static Vector Select(Vector mask, Vector if_set, Vector if_clear) {
        return _mm_or_pd(_mm_and_pd(mask, if_set), _mm_andnot_pd(mask, if_clear));
    }
    // The mask is the operand andnot inverts: lanes set in it become +0.0 and the others keep a.
    RIPPLE_LANE_INLINE static Vector ZeroWhere(Vector mask, Vector a) {
        return _mm_andnot_pd(mask, a);
    }
    // Lane 0 gives bit 0 and lane 1 bit 1, so the result runs from 0 to 3.
    RIPPLE_LANE_INLINE static int SignBits(Vector a) { return _mm_movemask_pd(a); }
    RIPPLE_LANE_INLINE static Vector Xor(Vector a, Vector b) { return _mm_xor_pd(a, b); }
    // The and comes before the integer subtraction, so bits outside the mask cannot influence the
    // difference through a borrow.
    RIPPLE_LANE_INLINE static Vector CosSplitBits(Vector abs_y0) {
        return _mm_castsi128_pd(_mm_sub_epi64(
            _mm_and_si128(_mm_castpd_si128(abs_y0), Bits(kHighWordMask)), Bits(kCosSplitBias)));
    }
    // SSE2 has no 64-bit integer compare, so the mask comes from negation: 0 - 1 sets all 64 bits,
    // 0 - 0 none.
    RIPPLE_LANE_INLINE static Vector OddMask(Vector shifted) {
        const __m128i bit0 = _mm_and_si128(_mm_castpd_si128(shifted), Bits(1));
        return _mm_castsi128_pd(_mm_sub_epi64(_mm_setzero_si128(), bit0));
    }
    // Bit 1 lands in bit 63 and bit 0 in bit 62, where the mask removes it. Patterns ending in 10
    // or 11 give a set sign, 00 or 01 give zero.
    RIPPLE_LANE_INLINE static Vector SignOfBit1(Vector shifted) {
        return _mm_castsi128_pd(
            _mm_and_si128(_mm_slli_epi64(_mm_castpd_si128(shifted), 62), Bits(kSignBit)));
    }
};

// One SSE2 vector: four floats.
struct Sse2Float {
    using Vector = __m128;
    using Double = Sse2;
    static constexpr std::int32_t kWidth = 4;

    RIPPLE_LANE_INLINE static __m128i Bits(std::uint32_t bits) {
        return _mm_set1_epi32(static_cast<int>(bits));
    }

    RIPPLE_LANE_INLINE static Vector Set(float value) { return _mm_set1_ps(value); }
    RIPPLE_LANE_INLINE static Vector SetBits(std::uint32_t bits) {
        return _mm_castsi128_ps(Bits(bits));
    }
    RIPPLE_LANE_INLINE static Vector Iota(float first) {
        return _mm_setr_ps(first, first + 1.0f, first + 2.0f, first + 3.0f);
    }
    // Each conversion leaves its two floats in the low half; movelh puts those of high above those
    // of low, giving lanes low0, low1, high0, high1.
    RIPPLE_LANE_INLINE static Vector Join(__m128d low, __m128d high) {
        return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    }
    RIPPLE_LANE_INLINE static Vector Add(Vector a, Vector b) { return _mm_add_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Sub(Vector a, Vector b) { return _mm_sub_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Mul(Vector a, Vector b) { return _mm_mul_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Div(Vector a, Vector b) { return _mm_div_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Sqrt(Vector a) { return _mm_sqrt_ps(a); }
    RIPPLE_LANE_INLINE static Vector Min(Vector a, Vector b) { return _mm_min_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Max(Vector a, Vector b) { return _mm_max_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Abs(Vector a) {
        return _mm_andnot_ps(_mm_castsi128_ps(Bits(kFloatSignBit)), a);
    }
    // SSE2 has no rounding instruction for floats: through int32, as StoreRounded.
    RIPPLE_LANE_INLINE static Vector RoundToNearest(Vector a) {
        // Holds only for values that fit int32; larger ones come back as -2147483648. The trip
        // also loses a negative zero: -0.3 becomes +0.0.
        return _mm_cvtepi32_ps(_mm_cvtps_epi32(a));
    }
    RIPPLE_LANE_INLINE static Vector Greater(Vector a, Vector b) { return _mm_cmpgt_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector And(Vector a, Vector b) { return _mm_and_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Xor(Vector a, Vector b) { return _mm_xor_ps(a, b); }
    RIPPLE_LANE_INLINE static int SignBits(Vector a) { return _mm_movemask_ps(a); }
    // A left shift by 31 keeps nothing but the old bit 0, now the sign, so the result can be
    // applied with Xor to flip signs.
    RIPPLE_LANE_INLINE static Vector SignOfBit0(Vector n) {
        return _mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(n), 31));
    }
    RIPPLE_LANE_INLINE static void StoreRounded(std::int32_t* to, Vector a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_cvtps_epi32(a));
    }
    // Store takes any address, while Load needs 16-byte alignment.
    RIPPLE_LANE_INLINE static void Store(float* to, Vector a) { _mm_storeu_ps(to, a); }
    RIPPLE_LANE_INLINE static Vector Load(const float* from) { return _mm_load_ps(from); }
};

}  // namespace lanes
}  // namespace

// The same check serves both paths here, since SSE2 belongs to the build's baseline.
const SimdPath kSse2Path = lanes::MakeSimdPath<lanes::Sse2>("sse2", CpuRunsBaseline);
const SimdPath kSse2FloatPath =
    lanes::MakeFloatSimdPath<lanes::Sse2Float>("sse2_float", CpuRunsBaseline);

}  // namespace ripple

#endif  // RIPPLE_HAVE_SSE2
