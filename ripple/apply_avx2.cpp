/*
 * Wraps AVX2 intrinsics in two stateless structs of static functions, one with four double lanes
 * and one with eight float lanes, and hands each to a template that builds a SimdPath from it. The
 * warp's loop is not written here: the template reaches the instructions through the struct's
 * names, which the SSE2 and NEON structs offer too. Comparisons yield whole-lane masks for Select
 * and ZeroWhere, and the bit helpers read a lane as an integer without converting its value. An
 * operation changed here must still give the same lane results as its namesakes, or the paths stop
 * agreeing.
 */
#include "simd_support.h"

#if RIPPLE_HAVE_AVX2

// This translation unit alone is compiled for AVX2 (ripple/CMakeLists.txt), and it only runs
// once CpuRunsAvx2 said yes. All it defines besides its entry in the table of paths has
// internal linkage, and it uses no inline function of any library, so no code
// compiled here for AVX2 can be shared with other units or chosen by the linker for them; a
// test checks that its object file defines no shared (weak) symbols.
#if !defined(__AVX2__)
#error "apply_avx2.cpp must be compiled with -mavx2"
#endif

#include <immintrin.h>

#include "cpu_features.h"
#include "simd_path_functions.h"

namespace ripple {

namespace {
namespace lanes {

// One AVX2 vector: four doubles.
struct Avx2 {
    using Vector = __m256d;
    static constexpr std::int32_t kWidth = 4;

    // The intrinsic takes a signed value; the cast keeps the pattern, so a constant with bit 63
    // set arrives unchanged.
    RIPPLE_LANE_INLINE static __m256i Bits(std::uint64_t bits) {
        return _mm256_set1_epi64x(static_cast<long long>(bits));
    }

    RIPPLE_LANE_INLINE static Vector Set(double value) { return _mm256_set1_pd(value); }
    // setr lists lanes from the lowest up, so lane 0 holds first: Iota(8.0) gives 8, 9, 10, 11.
    RIPPLE_LANE_INLINE static Vector Iota(double first) {
        return _mm256_setr_pd(first, first + 1.0, first + 2.0, first + 3.0);
    }
    // Load and Store use the aligned forms: the address must be a multiple of 32, or the access
    // faults.
    RIPPLE_LANE_INLINE static Vector Load(const double* from) { return _mm256_load_pd(from); }
    RIPPLE_LANE_INLINE static void Store(double* to, Vector a) { _mm256_store_pd(to, a); }
    RIPPLE_LANE_INLINE static Vector Add(Vector a, Vector b) { return _mm256_add_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Sub(Vector a, Vector b) { return _mm256_sub_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Mul(Vector a, Vector b) { return _mm256_mul_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Div(Vector a, Vector b) { return _mm256_div_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Sqrt(Vector a) { return _mm256_sqrt_pd(a); }
    RIPPLE_LANE_INLINE static Vector Min(Vector a, Vector b) { return _mm256_min_pd(a, b); }
    RIPPLE_LANE_INLINE static Vector Max(Vector a, Vector b) { return _mm256_max_pd(a, b); }
    // Narrows to float and widens again, so each lane stays a double but carries only float
    // precision, as a scalar cast to float would leave it.
    RIPPLE_LANE_INLINE static Vector RoundToFloat(Vector a) {
        return _mm256_cvtps_pd(_mm256_cvtpd_ps(a));
    }
    // Rounds twice on purpose of matching a float result: 0.5 + 2^-30 first becomes the float 0.5,
    // then the integer 0, while rounding the double directly would give 1. Writes four integers,
    // with no alignment needed.
    RIPPLE_LANE_INLINE static void StoreRounded(std::int32_t* to, Vector a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_cvtps_epi32(_mm256_cvtpd_ps(a)));
    }
    RIPPLE_LANE_INLINE static void StoreFloat(float* to, Vector a) {
        _mm_storeu_ps(to, _mm256_cvtpd_ps(a));
    }
    // andnot inverts its first operand, so the bits set in the constant are cleared in a and the
    // others pass through.
    RIPPLE_LANE_INLINE static Vector Abs(Vector a) {
        return _mm256_andnot_pd(_mm256_castsi256_pd(Bits(kSignBit)), a);
    }
    // The ordered, quiet predicate gives an all-ones lane where a < b and all zeros otherwise, a
    // NaN operand included.
    RIPPLE_LANE_INLINE static Vector Less(Vector a, Vector b) {
        return _mm256_cmp_pd(a, b, _CMP_LT_OQ);
    }
    RIPPLE_LANE_INLINE static Vector GreaterEqual(Vector a, Vector b) {
        return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
    }
    // blendv takes its second source where the mask is set, hence if_clear first. It looks only at
    // each mask lane's top bit, so masks should be whole-lane ones, on which the and/or form in
    // SSE2 agrees.
    RIPPLE_LANE_INLINE static Vector Select(Vector mask, Vector if_set, Vector if_clear) {
        return _mm256_blendv_pd(if_clear, if_set, mask);
    }
    RIPPLE_LANE_INLINE static Vector ZeroWhere(Vector mask, Vector a) {
        return _mm256_andnot_pd(mask, a);
    }
    // Bit i is the sign of lane i: signs -, +, -, + from lane 0 up give binary 0101, which is 5.
    RIPPLE_LANE_INLINE static int SignBits(Vector a) { return _mm256_movemask_pd(a); }
    RIPPLE_LANE_INLINE static Vector Xor(Vector a, Vector b) { return _mm256_xor_pd(a, b); }
    // Integer arithmetic on the double's bit pattern: mask first, then subtract within each 64-bit
    // lane, with no borrow into a neighbour. A floating-point subtraction here would give
    // something else entirely.
    RIPPLE_LANE_INLINE static Vector CosSplitBits(Vector abs_y0) {
        return _mm256_castsi256_pd(
            _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(abs_y0), Bits(kHighWordMask)),
                             Bits(kCosSplitBias)));
    }
    // Spreads the pattern's lowest bit over the lane: 0 - 1 is all ones and 0 - 0 is all zeros, a
    // mask fit for Select.
    RIPPLE_LANE_INLINE static Vector OddMask(Vector shifted) {
        const __m256i bit0 = _mm256_and_si256(_mm256_castpd_si256(shifted), Bits(1));
        return _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_setzero_si256(), bit0));
    }
    // Shifting by 62 takes bit 1 to bit 63 and bit 0 to bit 62; the mask then drops the latter. A
    // pattern ending in 10 leaves the sign set, one ending in 01 leaves zero.
    RIPPLE_LANE_INLINE static Vector SignOfBit1(Vector shifted) {
        return _mm256_castsi256_pd(
            _mm256_and_si256(_mm256_slli_epi64(_mm256_castpd_si256(shifted), 62), Bits(kSignBit)));
    }
};

// One AVX2 vector: eight floats.
struct Avx2Float {
    using Vector = __m256;
    using Double = Avx2;
    static constexpr std::int32_t kWidth = 8;

    RIPPLE_LANE_INLINE static __m256i Bits(std::uint32_t bits) {
        return _mm256_set1_epi32(static_cast<int>(bits));
    }

    RIPPLE_LANE_INLINE static Vector Set(float value) { return _mm256_set1_ps(value); }
    RIPPLE_LANE_INLINE static Vector SetBits(std::uint32_t bits) {
        return _mm256_castsi256_ps(Bits(bits));
    }
    RIPPLE_LANE_INLINE static Vector Iota(float first) {
        return _mm256_setr_ps(first, first + 1.0f, first + 2.0f, first + 3.0f, first + 4.0f,
                              first + 5.0f, first + 6.0f, first + 7.0f);
    }
    // Two vectors of four doubles fill one of eight floats, low in lanes 0 to 3 and high in lanes
    // 4 to 7. The cast leaves the upper half undefined until the insert writes it.
    RIPPLE_LANE_INLINE static Vector Join(__m256d low, __m256d high) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                    _mm256_cvtpd_ps(high), 1);
    }
    RIPPLE_LANE_INLINE static Vector Add(Vector a, Vector b) { return _mm256_add_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Sub(Vector a, Vector b) { return _mm256_sub_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Mul(Vector a, Vector b) { return _mm256_mul_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Div(Vector a, Vector b) { return _mm256_div_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Sqrt(Vector a) { return _mm256_sqrt_ps(a); }
    RIPPLE_LANE_INLINE static Vector Min(Vector a, Vector b) { return _mm256_min_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Max(Vector a, Vector b) { return _mm256_max_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Abs(Vector a) {
        return _mm256_andnot_ps(_mm256_castsi256_ps(Bits(kFloatSignBit)), a);
    }
    // Halves go to even, 2.5 to 2 and 3.5 to 4. The mode is encoded in the instruction, so the
    // thread's rounding setting does not affect it.
    RIPPLE_LANE_INLINE static Vector RoundToNearest(Vector a) {
        return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    RIPPLE_LANE_INLINE static Vector Greater(Vector a, Vector b) {
        return _mm256_cmp_ps(a, b, _CMP_GT_OQ);
    }
    RIPPLE_LANE_INLINE static Vector And(Vector a, Vector b) { return _mm256_and_ps(a, b); }
    RIPPLE_LANE_INLINE static Vector Xor(Vector a, Vector b) { return _mm256_xor_ps(a, b); }
    RIPPLE_LANE_INLINE static int SignBits(Vector a) { return _mm256_movemask_ps(a); }
    // Moves the pattern's lowest bit into the sign and shifts all others out, so no mask is
    // needed. It reads the raw bits of n, not its numeric value.
    RIPPLE_LANE_INLINE static Vector SignOfBit0(Vector n) {
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(n), 31));
    }
    RIPPLE_LANE_INLINE static void StoreRounded(std::int32_t* to, Vector a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_cvtps_epi32(a));
    }
    // Unlike the double Store, this one accepts any address; Load still needs 32-byte alignment.
    RIPPLE_LANE_INLINE static void Store(float* to, Vector a) { _mm256_storeu_ps(to, a); }
    RIPPLE_LANE_INLINE static Vector Load(const float* from) { return _mm256_load_ps(from); }
};

}  // namespace lanes
}  // namespace

// The CPU check is passed as a function beside the name, so the path carries its own condition for
// running.
const SimdPath kAvx2Path = lanes::MakeSimdPath<lanes::Avx2>("avx2", CpuRunsAvx2);
const SimdPath kAvx2FloatPath =
    lanes::MakeFloatSimdPath<lanes::Avx2Float>("avx2_float", CpuRunsAvx2);

}  // namespace ripple

#endif  // RIPPLE_HAVE_AVX2
