// The displacement kernel in single precision, with the exact kernel (lane_math.h) as its
// fallback: the OffsetKernel contract, the reference's integers, at twice the lanes a vector.
//
// The reference rounds ox and oy to integers, and only those integers reach the picture. This
// kernel computes ox and oy in float lanes to within a bound E of the reference's ox and oy
// (kFloatDisplacementError, float_kernel_bounds.h; docs/float-kernel.md proves it step by step);
// a lane whose ox or oy lies within kExactMargin (several times E) of a half integer could round
// the other way, and that lane alone is recomputed by the exact double kernel. Every other lane
// rounds as the reference does, so the integers are the reference's by construction. r2 stays in
// double: it is the reference's own value (its double then float rounding has no cheap float
// equivalent). The sine's argument is reduced in float, exactly where it must be: 50 r2 in two
// exactly representable halves, pi in two pieces, and one odd polynomial serves every lane.
//
// Internal linkage on purpose, as lane_math.h.

#ifndef RIPPLE_RIPPLE_FLOAT_KERNEL_H
#define RIPPLE_RIPPLE_FLOAT_KERNEL_H

#include <cstdint>

#include "float_kernel_bounds.h"
#include "float_lane_pack.h"
#include "lane_math.h"
#include "offset_kernel.h"
#include "ripple_constants.h"
#include "simd_support.h"

namespace ripple {
namespace {  // NOLINT: internal on purpose, see above

namespace lanes {

// Floats is a FloatPack (float_lane_pack.h) and Doubles its pack of doubles, Floats::Double;
// Floats(value) and Doubles(value) are that value in every lane.

// pi as 0x1.921fp1, a multiple of 2^-15 whose products with m <= 16 and their differences
// from 50 are exact in float, and the rest of pi rounded to float.
inline constexpr float kPiHigh = 0x1.921fp1f;
inline constexpr float kPiLow = 0x1.6a8886p-16f;
// 1/pi rounded to float: it only picks m.
inline constexpr float kInvPiFloat = 0x1.45f306p-2f;
// r2 with the low 12 bits of its significand cleared: 50 times it is exact in float.
inline constexpr std::uint32_t kHigh12Bits = 0xFFFFF000u;

// A minimax polynomial for sin on [-pi/2, pi/2] in single precision, odd, of degree 9 (its own
// error is below 0.3 units of 2^-24; docs/float-kernel.md). One polynomial for every lane, where
// a reduction by pi/2 needs a sine and a cosine and a choice between them.
inline constexpr float kSinF1 = -0x1.555548p-3f;
inline constexpr float kSinF2 = 0x1.110e6ap-7f;
inline constexpr float kSinF3 = -0x1.9f5feep-13f;
inline constexpr float kSinF4 = 0x1.5cf8ccp-19f;

// 1.5 * 2^23: as kRoundMagic, for floats below 2^22.
inline constexpr float kFloatRoundMagic = 12582912.0f;

// 50 (1 - r2) less m pi, in float, with m's bits in the low bits of `shifted`'s lanes.
template <class Floats>
struct FloatReduction {
    Floats y;
    Floats shifted;
};

// t is 1 - r2 rounded to float. m only has to be near 50 t / pi; y, within 4.73 units of 2^-24
// of the true 50 t - m pi, is where the bound of docs/float-kernel.md begins.
template <class Floats>
RIPPLE_LANE_INLINE FloatReduction<Floats> ReduceInFloat(Floats r2, Floats t) {
    const Floats fifty(static_cast<float>(kFrequency));
    const Floats shifted = t * fifty * Floats(kInvPiFloat) + Floats(kFloatRoundMagic);
    const Floats m = shifted - Floats(kFloatRoundMagic);
    const Floats r2_high = And(r2, Floats::FromBits(kHigh12Bits));
    const Floats r2_low = r2 - r2_high;
    const Floats y =
        (((fifty - m * Floats(kPiHigh)) - fifty * r2_high) - fifty * r2_low) - m * Floats(kPiLow);
    return {y, shifted};
}

// sin(y + m pi) from y and m in the low bits of `shifted`: m & 1 negates.
template <class Floats>
RIPPLE_LANE_INLINE Floats FloatSineOfReduction(Floats y, Floats shifted) {
    const Floats z = y * y;
    const Floats odd_terms =
        Floats(kSinF1) + z * (Floats(kSinF2) + z * (Floats(kSinF3) + z * Floats(kSinF4)));
    const Floats sin_y = y + y * z * odd_terms;
    return Xor(sin_y, SignOfBit0(shifted));
}

// All-ones lanes where ox or oy is within kExactMargin of a half integer. value - nearest is
// exact (both are multiples of value's ulp, and it is at most 1/2).
template <class Floats>
RIPPLE_LANE_INLINE Floats NearHalf(Floats ox, Floats oy) {
    const Floats off_x = Abs(ox - RoundToNearest(ox));
    const Floats off_y = Abs(oy - RoundToNearest(oy));
    return Greater(Max(off_x, off_y), Floats(0.5f - kExactMargin));
}

// The lanes of bits (bit i: lane i of the vector at ox + at) by the exact kernel. Kept out of
// line: it runs for about one lane in a thousand.
template <class Doubles>
RIPPLE_NOINLINE void ExactLanes(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                                std::int32_t at, int bits, std::int32_t* ox, std::int32_t* oy,
                                std::int32_t* exact_lanes) {
    alignas(32) std::int32_t exact_x[Doubles::kLanes];
    alignas(32) std::int32_t exact_y[Doubles::kLanes];
    const std::int32_t last = first_dx + count - 1;
    for (std::int32_t lane = 0; bits != 0; ++lane, bits >>= 1) {
        if ((bits & 1) == 0) {
            continue;
        }
        const std::int32_t dx = first_dx + at + lane < last ? first_dx + at + lane : last;
        Offsets<Doubles, std::int32_t>(row, dx, 1, exact_x, exact_y);
        ox[at + lane] = exact_x[0];
        oy[at + lane] = exact_y[0];
        if (exact_lanes != nullptr && at + lane < count) {
            ++*exact_lanes;
        }
    }
}

// The row's values as lanes.
template <class Floats>
struct FloatRowLanes {
    typename Floats::Double q;
    typename Floats::Double v;
    Floats dy;
    Floats dy2;
};

// Lanes [at, at + Floats::kLanes) of the OffsetKernel contract, at dx = dx_low, dx_high (as
// doubles, the pack's halves) and dx (as floats).
template <class Floats>
RIPPLE_LANE_INLINE void FloatOffsetsOfPack(const QuadrantRow& row,
                                           const FloatRowLanes<Floats>& lanes,
                                           std::int32_t first_dx, std::int32_t count,
                                           std::int32_t at, typename Floats::Double dx_low,
                                           typename Floats::Double dx_high, Floats dx,
                                           std::int32_t* ox, std::int32_t* oy,
                                           std::int32_t* exact_lanes) {
    // r2 by the reference's operations, rounded to float as the reference rounds it.
    const Floats r2 =
        Floats::Join(dx_low * dx_low * lanes.q + lanes.v, dx_high * dx_high * lanes.q + lanes.v);
    const Floats t = Floats(1.0f) - r2;
    const FloatReduction<Floats> reduced = ReduceInFloat(r2, t);
    const Floats s = FloatSineOfReduction(reduced.y, reduced.shifted);
    // dx^2 + dy^2 is 0 only at the centre; 1 there makes both displacements 0, as the
    // reference's "copied unchanged". One square root of t / n where the reference takes two,
    // sqrt(t) and 1 / sqrt(n): fewer roundings, and the square root is the slowest step.
    const Floats n = Max(dx * dx + lanes.dy2, Floats(1.0f));
    const Floats f = s * Sqrt(t / n) * Floats(static_cast<float>(kAmplitude));
    const Floats fx = dx * f;
    const Floats fy = lanes.dy * f;
    fx.StoreRounded(ox + at);
    fy.StoreRounded(oy + at);
    const int near = SignBits(NearHalf(fx, fy));
    if (near != 0) {
        ExactLanes<typename Floats::Double>(row, first_dx, count, at, near, ox, oy, exact_lanes);
    }
}

// The OffsetKernel contract (offset_kernel.h) in the lanes of Floats, with |dx| < 2^24 so that dx
// is exact in float (the frame's widths stay below 2^24). exact_lanes, when not null, counts the
// lanes below count that took the exact kernel.
template <class Floats>
void FloatOffsets(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                  std::int32_t* ox, std::int32_t* oy, std::int32_t* exact_lanes) {
    using Doubles = typename Floats::Double;
    static_assert(kOffsetChunk % Floats::kLanes == 0);
    // Converted once: the rare call to the exact kernel keeps the compiler from reusing
    // anything it would read from row again.
    const FloatRowLanes<Floats> lanes{Doubles(row.q), Doubles(row.v),
                                      Floats(static_cast<float>(row.dy)),
                                      Floats(static_cast<float>(row.dy2))};
    // dx counts up a pack at a time, exactly: integers below 2^24 in both precisions.
    const Doubles step(static_cast<double>(Floats::kLanes));
    const Floats step_f(static_cast<float>(Floats::kLanes));
    Doubles dx_low = Doubles(static_cast<double>(first_dx)) + Doubles::Iota();
    Doubles dx_high = dx_low + Doubles(static_cast<double>(Doubles::kLanes));
    Floats dx = Floats(static_cast<float>(first_dx)) + Floats::Iota();
    const std::int32_t whole = count - count % Floats::kLanes;
    std::int32_t at = 0;
    for (; at < whole; at += Floats::kLanes) {
        FloatOffsetsOfPack(row, lanes, first_dx, count, at, dx_low, dx_high, dx, ox, oy,
                           exact_lanes);
        dx_low = dx_low + step;
        dx_high = dx_high + step;
        dx = dx + step_f;
    }
    if (at < count) {
        // Lanes past the end repeat the last pixel, so every lane stays inside the ellipse.
        const Doubles last(static_cast<double>(first_dx + count - 1));
        const Floats last_f(static_cast<float>(first_dx + count - 1));
        FloatOffsetsOfPack(row, lanes, first_dx, count, at, Min(dx_low, last), Min(dx_high, last),
                           Min(dx, last_f), ox, oy, exact_lanes);
    }
}

// The kernel's sine of 50 (1 - r2) for count values of r2, a pack at a time; the last pack is
// padded.
template <class Floats>
void FloatSineOverArray(const float* r2, float* sine, std::int32_t count) {
    alignas(32) float in[Floats::kLanes];
    alignas(32) float out[Floats::kLanes];
    for (std::int32_t i = 0; i < count; i += Floats::kLanes) {
        for (std::int32_t lane = 0; lane < Floats::kLanes; ++lane) {
            in[lane] = r2[i + lane < count ? i + lane : count - 1];
        }
        const Floats r2_lanes = Floats::Load(in);
        const FloatReduction<Floats> reduced = ReduceInFloat(r2_lanes, Floats(1.0f) - r2_lanes);
        FloatSineOfReduction(reduced.y, reduced.shifted).Store(out);
        for (std::int32_t lane = 0; lane < Floats::kLanes && i + lane < count; ++lane) {
            sine[i + lane] = out[lane];
        }
    }
}

// Whether NearHalf sends lane (ox[i], oy[i]) to the exact kernel, for count lanes, a pack at a
// time; the last pack is padded.
template <class Floats>
void NearHalfOverArray(const float* ox, const float* oy, bool* near, std::int32_t count) {
    alignas(32) float x[Floats::kLanes];
    alignas(32) float y[Floats::kLanes];
    for (std::int32_t i = 0; i < count; i += Floats::kLanes) {
        for (std::int32_t lane = 0; lane < Floats::kLanes; ++lane) {
            x[lane] = ox[i + lane < count ? i + lane : count - 1];
            y[lane] = oy[i + lane < count ? i + lane : count - 1];
        }
        const int bits = SignBits(NearHalf(Floats::Load(x), Floats::Load(y)));
        for (std::int32_t lane = 0; lane < Floats::kLanes && i + lane < count; ++lane) {
            near[i + lane] = ((bits >> lane) & 1) != 0;
        }
    }
}

}  // namespace lanes

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_FLOAT_KERNEL_H
