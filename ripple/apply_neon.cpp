#include "simd_support.h"

#if RIPPLE_HAVE_NEON

// Two double lanes a vector, or four float lanes, the same operations in the same order as the
// other paths. The module is built with -ffp-contract=off, so the multiplies and adds below (GCC
// writes these intrinsics as plain * and +) are never fused into fmla; no fused intrinsic is
// used.

#include <arm_neon.h>

#include "cpu_features.h"
#include "simd_path_functions.h"

namespace ripple {

namespace {
namespace lanes {

// One NEON vector: two doubles.
struct Neon {
    using Vector = float64x2_t;
    static constexpr std::int32_t kWidth = 2;

    RIPPLE_LANE_INLINE static uint64x2_t Bits(std::uint64_t bits) { return vdupq_n_u64(bits); }
    RIPPLE_LANE_INLINE static uint64x2_t AsBits(Vector a) { return vreinterpretq_u64_f64(a); }
    RIPPLE_LANE_INLINE static Vector FromBits(uint64x2_t a) { return vreinterpretq_f64_u64(a); }

    RIPPLE_LANE_INLINE static Vector Set(double value) { return vdupq_n_f64(value); }
    RIPPLE_LANE_INLINE static Vector Iota(double first) {
        return vsetq_lane_f64(first + 1.0, vdupq_n_f64(first), 1);
    }
    RIPPLE_LANE_INLINE static Vector Load(const double* from) { return vld1q_f64(from); }
    RIPPLE_LANE_INLINE static void Store(double* to, Vector a) { vst1q_f64(to, a); }
    RIPPLE_LANE_INLINE static Vector Add(Vector a, Vector b) { return vaddq_f64(a, b); }
    RIPPLE_LANE_INLINE static Vector Sub(Vector a, Vector b) { return vsubq_f64(a, b); }
    RIPPLE_LANE_INLINE static Vector Mul(Vector a, Vector b) { return vmulq_f64(a, b); }
    RIPPLE_LANE_INLINE static Vector Div(Vector a, Vector b) { return vdivq_f64(a, b); }
    RIPPLE_LANE_INLINE static Vector Sqrt(Vector a) { return vsqrtq_f64(a); }
    // No lane is ever NaN here, where NEON's min and max differ from SSE's.
    RIPPLE_LANE_INLINE static Vector Min(Vector a, Vector b) { return vminq_f64(a, b); }
    RIPPLE_LANE_INLINE static Vector Max(Vector a, Vector b) { return vmaxq_f64(a, b); }
    RIPPLE_LANE_INLINE static Vector RoundToFloat(Vector a) {
        return vcvt_f64_f32(vcvt_f32_f64(a));
    }
    // The reference rounds the float to the nearest integer, halves to even: fcvtns.
    RIPPLE_LANE_INLINE static void StoreRounded(std::int32_t* to, Vector a) {
        vst1_s32(to, vcvtn_s32_f32(vcvt_f32_f64(a)));
    }
    RIPPLE_LANE_INLINE static void StoreFloat(float* to, Vector a) {
        vst1_f32(to, vcvt_f32_f64(a));
    }
    RIPPLE_LANE_INLINE static Vector Abs(Vector a) { return vabsq_f64(a); }
    RIPPLE_LANE_INLINE static Vector Less(Vector a, Vector b) { return FromBits(vcltq_f64(a, b)); }
    RIPPLE_LANE_INLINE static Vector GreaterEqual(Vector a, Vector b) {
        return FromBits(vcgeq_f64(a, b));
    }
    RIPPLE_LANE_INLINE static Vector Select(Vector mask, Vector if_set, Vector if_clear) {
        return vbslq_f64(AsBits(mask), if_set, if_clear);
    }
    RIPPLE_LANE_INLINE static Vector ZeroWhere(Vector mask, Vector a) {
        return FromBits(vbicq_u64(AsBits(a), AsBits(mask)));
    }
    RIPPLE_LANE_INLINE static int SignBits(Vector a) {
        const uint64x2_t signs = vshrq_n_u64(AsBits(a), 63);
        return static_cast<int>(vgetq_lane_u64(signs, 0) | vgetq_lane_u64(signs, 1) << 1);
    }
    RIPPLE_LANE_INLINE static Vector Xor(Vector a, Vector b) {
        return FromBits(veorq_u64(AsBits(a), AsBits(b)));
    }
    RIPPLE_LANE_INLINE static Vector CosSplitBits(Vector abs_y0) {
        return FromBits(
            vsubq_u64(vandq_u64(AsBits(abs_y0), Bits(kHighWordMask)), Bits(kCosSplitBias)));
    }
    RIPPLE_LANE_INLINE static Vector OddMask(Vector shifted) {
        return FromBits(vsubq_u64(vdupq_n_u64(0), vandq_u64(AsBits(shifted), Bits(1))));
    }
    RIPPLE_LANE_INLINE static Vector SignOfBit1(Vector shifted) {
        return FromBits(vandq_u64(vshlq_n_u64(AsBits(shifted), 62), Bits(kSignBit)));
    }
};

// One NEON vector: four floats.
struct NeonFloat {
    using Vector = float32x4_t;
    using Double = Neon;
    static constexpr std::int32_t kWidth = 4;

    RIPPLE_LANE_INLINE static uint32x4_t Bits(std::uint32_t bits) { return vdupq_n_u32(bits); }
    RIPPLE_LANE_INLINE static uint32x4_t AsBits(Vector a) { return vreinterpretq_u32_f32(a); }
    RIPPLE_LANE_INLINE static Vector FromBits(uint32x4_t a) { return vreinterpretq_f32_u32(a); }

    RIPPLE_LANE_INLINE static Vector Set(float value) { return vdupq_n_f32(value); }
    RIPPLE_LANE_INLINE static Vector SetBits(std::uint32_t bits) { return FromBits(Bits(bits)); }
    RIPPLE_LANE_INLINE static Vector Iota(float first) {
        alignas(16) static constexpr float kLaneIndex[4] = {0.0f, 1.0f, 2.0f, 3.0f};
        return vaddq_f32(vdupq_n_f32(first), vld1q_f32(kLaneIndex));
    }
    // fcvtn, then fcvtn2 into the high half.
    RIPPLE_LANE_INLINE static Vector Join(float64x2_t low, float64x2_t high) {
        return vcvt_high_f32_f64(vcvt_f32_f64(low), high);
    }
    RIPPLE_LANE_INLINE static Vector Add(Vector a, Vector b) { return vaddq_f32(a, b); }
    RIPPLE_LANE_INLINE static Vector Sub(Vector a, Vector b) { return vsubq_f32(a, b); }
    RIPPLE_LANE_INLINE static Vector Mul(Vector a, Vector b) { return vmulq_f32(a, b); }
    RIPPLE_LANE_INLINE static Vector Div(Vector a, Vector b) { return vdivq_f32(a, b); }
    RIPPLE_LANE_INLINE static Vector Sqrt(Vector a) { return vsqrtq_f32(a); }
    // No lane is ever NaN here, where NEON's min and max differ from SSE's.
    RIPPLE_LANE_INLINE static Vector Min(Vector a, Vector b) { return vminq_f32(a, b); }
    RIPPLE_LANE_INLINE static Vector Max(Vector a, Vector b) { return vmaxq_f32(a, b); }
    RIPPLE_LANE_INLINE static Vector Abs(Vector a) { return vabsq_f32(a); }
    // frintn: to nearest, halves to even.
    RIPPLE_LANE_INLINE static Vector RoundToNearest(Vector a) { return vrndnq_f32(a); }
    RIPPLE_LANE_INLINE static Vector Greater(Vector a, Vector b) {
        return FromBits(vcgtq_f32(a, b));
    }
    RIPPLE_LANE_INLINE static Vector And(Vector a, Vector b) {
        return FromBits(vandq_u32(AsBits(a), AsBits(b)));
    }
    RIPPLE_LANE_INLINE static Vector Xor(Vector a, Vector b) {
        return FromBits(veorq_u32(AsBits(a), AsBits(b)));
    }
    // NEON has no movemask: each sign shifted down to bit 0, then up to bit i, and summed.
    RIPPLE_LANE_INLINE static int SignBits(Vector a) {
        alignas(16) static constexpr std::int32_t kLaneIndex[4] = {0, 1, 2, 3};
        const uint32x4_t signs = vshrq_n_u32(AsBits(a), 31);
        return static_cast<int>(vaddvq_u32(vshlq_u32(signs, vld1q_s32(kLaneIndex))));
    }
    RIPPLE_LANE_INLINE static Vector SignOfBit0(Vector n) {
        return FromBits(vshlq_n_u32(AsBits(n), 31));
    }
    // The reference rounds the float to the nearest integer, halves to even: fcvtns.
    RIPPLE_LANE_INLINE static void StoreRounded(std::int32_t* to, Vector a) {
        vst1q_s32(to, vcvtnq_s32_f32(a));
    }
    RIPPLE_LANE_INLINE static void Store(float* to, Vector a) { vst1q_f32(to, a); }
    RIPPLE_LANE_INLINE static Vector Load(const float* from) { return vld1q_f32(from); }
};

}  // namespace lanes
}  // namespace

const SimdPath kNeonPath = lanes::MakeSimdPath<lanes::Neon>("neon", CpuRunsBaseline);
const SimdPath kNeonFloatPath =
    lanes::MakeFloatSimdPath<lanes::NeonFloat>("neon_float", CpuRunsBaseline);

}  // namespace ripple

#endif  // RIPPLE_HAVE_NEON
