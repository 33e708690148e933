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
template <class PF>
struct FloatReduction {
    PF y;
    PF shifted;
};

// t is 1 - r2 rounded to float. m only has to be near 50 t / pi; y, within 4.73 units of 2^-24
// of the true 50 t - m pi, is where the bound of docs/float-kernel.md begins.
template <class PF>
RIPPLE_LANE_INLINE FloatReduction<PF> ReduceInFloat(PF r2, PF t) {
    const PF fifty(static_cast<float>(kFrequency));
    const PF shifted = t * fifty * PF(kInvPiFloat) + PF(kFloatRoundMagic);
    const PF m = shifted - PF(kFloatRoundMagic);
    const PF r2_high = And(r2, PF::FromBits(kHigh12Bits));
    const PF r2_low = r2 - r2_high;
    const PF y = (((fifty - m * PF(kPiHigh)) - fifty * r2_high) - fifty * r2_low) - m * PF(kPiLow);
    return {y, shifted};
}

// sin(y + m pi) from y and m in the low bits of `shifted`: m & 1 negates.
template <class PF>
RIPPLE_LANE_INLINE PF FloatSineOfReduction(PF y, PF shifted) {
    const PF z = y * y;
    const PF sin_y =
        y + y * z * (PF(kSinF1) + z * (PF(kSinF2) + z * (PF(kSinF3) + z * PF(kSinF4))));
    return Xor(sin_y, SignOfBit0(shifted));
}

// All-ones lanes where ox or oy is within kExactMargin of a half integer. value - nearest is
// exact (both are multiples of value's ulp, and it is at most 1/2).
template <class PF>
RIPPLE_LANE_INLINE PF NearHalf(PF ox, PF oy) {
    const PF off_x = Abs(ox - RoundToNearest(ox));
    const PF off_y = Abs(oy - RoundToNearest(oy));
    return Greater(Max(off_x, off_y), PF(0.5f - kExactMargin));
}

// The lanes of bits (bit i: lane i of the vector at ox + at) by the exact kernel. Kept out of
// line: it runs for about one lane in a thousand.
template <class PD>
RIPPLE_NOINLINE void ExactLanes(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                                std::int32_t at, int bits, std::int32_t* ox, std::int32_t* oy,
                                std::int32_t* exact_lanes) {
    alignas(32) std::int32_t exact_x[PD::kLanes];
    alignas(32) std::int32_t exact_y[PD::kLanes];
    const std::int32_t last = first_dx + count - 1;
    for (std::int32_t lane = 0; bits != 0; ++lane, bits >>= 1) {
        if ((bits & 1) == 0) {
            continue;
        }
        const std::int32_t dx = first_dx + at + lane < last ? first_dx + at + lane : last;
        Offsets<PD, std::int32_t>(row, dx, 1, exact_x, exact_y);
        ox[at + lane] = exact_x[0];
        oy[at + lane] = exact_y[0];
        if (exact_lanes != nullptr && at + lane < count) {
            ++*exact_lanes;
        }
    }
}

// The row's values as lanes.
template <class PF>
struct FloatRowLanes {
    typename PF::Double q;
    typename PF::Double v;
    PF dy;
    PF dy2;
};

// Lanes [at, at + PF::kLanes) of the OffsetKernel contract for float pack PF, at dx = dx_low,
// dx_high (as doubles, the pack's halves) and dx (as floats).
template <class PF>
RIPPLE_LANE_INLINE void FloatOffsetsOfPack(const QuadrantRow& row, const FloatRowLanes<PF>& lanes,
                                           std::int32_t first_dx, std::int32_t count,
                                           std::int32_t at, typename PF::Double dx_low,
                                           typename PF::Double dx_high, PF dx, std::int32_t* ox,
                                           std::int32_t* oy, std::int32_t* exact_lanes) {
    // r2 by the reference's operations, rounded to float as the reference rounds it.
    const PF r2 =
        PF::Join(dx_low * dx_low * lanes.q + lanes.v, dx_high * dx_high * lanes.q + lanes.v);
    const PF t = PF(1.0f) - r2;
    const FloatReduction<PF> reduced = ReduceInFloat(r2, t);
    const PF s = FloatSineOfReduction(reduced.y, reduced.shifted);
    // dx^2 + dy^2 is 0 only at the centre; 1 there makes both displacements 0, as the
    // reference's "copied unchanged". One square root of t / n where the reference takes two,
    // sqrt(t) and 1 / sqrt(n): fewer roundings, and the square root is the slowest step.
    const PF n = Max(dx * dx + lanes.dy2, PF(1.0f));
    const PF f = s * Sqrt(t / n) * PF(static_cast<float>(kAmplitude));
    const PF fx = dx * f;
    const PF fy = lanes.dy * f;
    fx.StoreRounded(ox + at);
    fy.StoreRounded(oy + at);
    const int near = SignBits(NearHalf(fx, fy));
    if (near != 0) {
        ExactLanes<typename PF::Double>(row, first_dx, count, at, near, ox, oy, exact_lanes);
    }
}

// The OffsetKernel contract (offset_kernel.h) for float pack PF, with |dx| < 2^24 so that dx is
// exact in float (the frame's widths stay below 2^24). exact_lanes, when not null, counts the
// lanes below count that took the exact kernel.
template <class PF>
void FloatOffsets(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                  std::int32_t* ox, std::int32_t* oy, std::int32_t* exact_lanes) {
    using PD = typename PF::Double;
    static_assert(kOffsetChunk % PF::kLanes == 0);
    // Converted once: the rare call to the exact kernel keeps the compiler from reusing
    // anything it would read from row again.
    const FloatRowLanes<PF> lanes{PD(row.q), PD(row.v), PF(static_cast<float>(row.dy)),
                                  PF(static_cast<float>(row.dy2))};
    // dx counts up a pack at a time, exactly: integers below 2^24 in both precisions.
    const PD step(static_cast<double>(PF::kLanes));
    const PF step_f(static_cast<float>(PF::kLanes));
    PD dx_low = PD(static_cast<double>(first_dx)) + PD::Iota();
    PD dx_high = dx_low + PD(static_cast<double>(PD::kLanes));
    PF dx = PF(static_cast<float>(first_dx)) + PF::Iota();
    const std::int32_t whole = count - count % PF::kLanes;
    std::int32_t at = 0;
    for (; at < whole; at += PF::kLanes) {
        FloatOffsetsOfPack(row, lanes, first_dx, count, at, dx_low, dx_high, dx, ox, oy,
                           exact_lanes);
        dx_low = dx_low + step;
        dx_high = dx_high + step;
        dx = dx + step_f;
    }
    if (at < count) {
        // Lanes past the end repeat the last pixel, so every lane stays inside the ellipse.
        const PD last(static_cast<double>(first_dx + count - 1));
        const PF last_f(static_cast<float>(first_dx + count - 1));
        FloatOffsetsOfPack(row, lanes, first_dx, count, at, Min(dx_low, last), Min(dx_high, last),
                           Min(dx, last_f), ox, oy, exact_lanes);
    }
}

// The kernel's sine of 50 (1 - r2) for count values of r2, a pack at a time; the last pack is
// padded.
template <class PF>
void FloatSineOverArray(const float* r2, float* sine, std::int32_t count) {
    alignas(32) float in[PF::kLanes];
    alignas(32) float out[PF::kLanes];
    for (std::int32_t i = 0; i < count; i += PF::kLanes) {
        for (std::int32_t lane = 0; lane < PF::kLanes; ++lane) {
            in[lane] = r2[i + lane < count ? i + lane : count - 1];
        }
        const PF r2_lanes = PF::Load(in);
        const FloatReduction<PF> reduced = ReduceInFloat(r2_lanes, PF(1.0f) - r2_lanes);
        FloatSineOfReduction(reduced.y, reduced.shifted).Store(out);
        for (std::int32_t lane = 0; lane < PF::kLanes && i + lane < count; ++lane) {
            sine[i + lane] = out[lane];
        }
    }
}

}  // namespace lanes

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_FLOAT_KERNEL_H
