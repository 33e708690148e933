// The fast paths' per-pixel math, written once over a pack of SIMD lanes: RippleSine and the
// displacement kernel. Each lane performs the reference's operations on the reference's values
// in the reference's order (no fused multiply-add, no reassociation), so each lane's result
// has exactly the bits the scalar code computes.
//
// Everything here has internal linkage: each SIMD translation unit includes it with its own
// pack type and compiles its own copy for its own instruction set, so no code compiled for one
// instruction set can be shared with, or picked by the linker for, another.
//
// P is a Pack (lane_pack.h): +, -, *, / and the lane operations its LaneSet states. Abs, Less
// and GreaterEqual work on lane bits (all-ones masks); CosSplitBits is the cos kernel's split of
// |y0| (see CosSplit); OddMask and SignOfBit1 read bit 0 and bit 1 of the low word.

#ifndef RIPPLE_RIPPLE_LANE_MATH_H
#define RIPPLE_RIPPLE_LANE_MATH_H

#include <cstdint>

#include "offset_kernel.h"
#include "ripple_constants.h"
#include "ripple_sine.h"
#include "simd_support.h"

namespace ripple {
namespace {  // NOLINT: internal on purpose, see above

namespace lanes {

// CosSplit's thresholds on the high word as bounds on |y0|: for a non-negative double the high
// word is below H exactly when the value is below the double with high word H and low word 0,
// and above H exactly when the value is at least the one with high word H + 1.
inline constexpr double kCosSmallBound = sine::FromBits(std::uint64_t{sine::kCosSmallHigh} << 32);
inline constexpr double kCosLargeBound =
    sine::FromBits(std::uint64_t{sine::kCosLargeHigh + 1} << 32);

// Bit patterns the instruction sets' lane operations use.
inline constexpr std::uint64_t kSignBit = 0x8000000000000000u;
inline constexpr std::uint64_t kHighWordMask = 0xFFFFFFFF00000000u;
inline constexpr std::uint64_t kCosSplitBias = std::uint64_t{0x00200000} << 32;
inline constexpr std::uint32_t kFloatSignBit = 0x80000000u;

template <class P>
struct SineReduction {
    P y0;
    P y1;
    P shifted;  // x * 2/pi + magic: its low word holds n
};

// The reduction of RippleSine: x - n * pi/2 as the pair y0 + y1.
template <class P>
RIPPLE_LANE_INLINE SineReduction<P> ReduceSine(P x) {
    using namespace sine;
    const P shifted = x * P(kInvPio2) + P(kRoundMagic);
    const P fn = shifted - P(kRoundMagic);
    P r = x - fn * P(kPio2Part1);
    P t = r;
    P w = fn * P(kPio2Part2);
    r = t - w;
    w = fn * P(kPio2Part2Tail) - ((t - r) - w);
    t = r;
    w = fn * P(kPio2Part3);
    r = t - w;
    w = fn * P(kPio2Part3Tail) - ((t - r) - w);
    const P y0 = r - w;
    const P y1 = (r - y0) - w;
    return {y0, y1, shifted};
}

// CosSplit: 0 below the small bound, 0.28125 from the large bound on, else |y0| / 4 with the
// low word cleared (CosSplitBits: (high word - 0x00200000) << 32, as an integer on the bits).
template <class P>
RIPPLE_LANE_INLINE P CosSplit(P y0) {
    const P abs_y0 = Abs(y0);
    const P split =
        Select(GreaterEqual(abs_y0, P(kCosLargeBound)), P(sine::kCosLargeQx), CosSplitBits(abs_y0));
    return ZeroWhere(Less(abs_y0, P(kCosSmallBound)), split);
}

// The sin kernel of RippleSine: sin(y0 + y1).
template <class P>
RIPPLE_LANE_INLINE P SinKernel(P y0, P y1) {
    using namespace sine;
    const P z = y0 * y0;
    const P v = z * y0;
    const P sp = P(kS2) + z * (P(kS3) + z * (P(kS4) + z * (P(kS5) + z * P(kS6))));
    return y0 - ((z * (P(0.5) * y1 - v * sp) - y1) - v * P(kS1));
}

// The cos kernel of RippleSine: cos(y0 + y1).
template <class P>
RIPPLE_LANE_INLINE P CosKernel(P y0, P y1) {
    using namespace sine;
    const P z = y0 * y0;
    const P cp =
        z * (P(kC1) + z * (P(kC2) + z * (P(kC3) + z * (P(kC4) + z * (P(kC5) + z * P(kC6))))));
    const P qx = CosSplit(y0);
    const P hz = P(0.5) * z - qx;
    return (P(1.0) - qx) - (hz - (z * cp - y0 * y1));
}

// The quadrant switch of RippleSine: n & 1 picks cos, n & 2 negates (an exact sign flip, as
// the scalar negation is). Neighbouring lanes nearly always share n, so a pack whose lanes all
// pick the same kernel evaluates that one alone.
template <class P>
RIPPLE_LANE_INLINE P SineOfReduction(const SineReduction<P>& reduced) {
    const P odd = OddMask(reduced.shifted);
    P picked;
    if (NoneSet(odd)) {
        picked = SinKernel(reduced.y0, reduced.y1);
    } else if (AllSet(odd)) {
        picked = CosKernel(reduced.y0, reduced.y1);
    } else {
        picked = Select(odd, CosKernel(reduced.y0, reduced.y1), SinKernel(reduced.y0, reduced.y1));
    }
    return Xor(picked, SignOfBit1(reduced.shifted));
}

template <class P>
RIPPLE_LANE_INLINE P RippleSine(P x) {
    return SineOfReduction(ReduceSine(x));
}

// RippleSine of count arguments, a pack at a time; the last pack is padded.
template <class P>
void SineOverArray(const double* x, double* sine, std::int32_t count) {
    alignas(32) double in[P::kLanes];
    alignas(32) double out[P::kLanes];
    for (std::int32_t i = 0; i < count; i += P::kLanes) {
        for (std::int32_t lane = 0; lane < P::kLanes; ++lane) {
            in[lane] = x[i + lane < count ? i + lane : count - 1];
        }
        RippleSine(P::Load(in)).Store(out);
        for (std::int32_t lane = 0; lane < P::kLanes && i + lane < count; ++lane) {
            sine[i + lane] = out[lane];
        }
    }
}

// Lanes a phase of the kernel works on at a time.
inline constexpr std::int32_t kBlock = 64;

// The OffsetKernel contract (offset_kernel.h) for pack P; with T = float the displacements are
// stored as the float values the reference rounds to integers, for tests. It runs in phases over
// blocks of lanes: one lane's chain of dependent operations (square roots, reduction, polynomials,
// the products) is far longer than the CPU can look ahead, so a loop that carried each pack from
// start to end would mostly wait; each phase's loop has short, independent iterations.
template <class P, class T>
void Offsets(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count, T* ox, T* oy) {
    static_assert(kBlock % P::kLanes == 0 && kOffsetChunk % kBlock == 0);
    alignas(32) double a_of[kBlock];
    alignas(32) double k_of[kBlock];
    alignas(32) double x_of[kBlock];  // the sine's argument, then the rounded sine
    alignas(32) double y0_of[kBlock];
    alignas(32) double y1_of[kBlock];
    alignas(32) double shifted_of[kBlock];
    const P one(1.0);
    // Lanes past the end repeat the last pixel, so every lane stays inside the ellipse.
    const P last(static_cast<double>(first_dx + count - 1));
    const auto dx_at = [&](std::int32_t i) {
        return Min(P(static_cast<double>(first_dx + i)) + P::Iota(), last);
    };
    for (std::int32_t block = 0; block < count; block += kBlock) {
        const std::int32_t lanes = count - block < kBlock ? count - block : kBlock;
        for (std::int32_t i = 0; i < lanes; i += P::kLanes) {
            const P dx = dx_at(block + i);
            const P dx2 = dx * dx;
            const P r2 = RoundToFloat(dx2 * P(row.q) + P(row.v));
            const P t = one - r2;
            // d is 0 only at the centre; 1 there makes its displacement 0 * s * 1 * a * 30 = 0,
            // the reference's "copied unchanged".
            const P d = Max(Sqrt(dx2 + P(row.dy2)), one);
            RoundToFloat(Sqrt(t)).Store(a_of + i);
            RoundToFloat(one / d).Store(k_of + i);
            (P(kFrequency) * t).Store(x_of + i);
        }
        for (std::int32_t i = 0; i < lanes; i += P::kLanes) {
            const SineReduction<P> reduced = ReduceSine(P::Load(x_of + i));
            reduced.y0.Store(y0_of + i);
            reduced.y1.Store(y1_of + i);
            reduced.shifted.Store(shifted_of + i);
        }
        for (std::int32_t i = 0; i < lanes; i += P::kLanes) {
            const SineReduction<P> reduced{P::Load(y0_of + i), P::Load(y1_of + i),
                                           P::Load(shifted_of + i)};
            RoundToFloat(SineOfReduction(reduced)).Store(x_of + i);
        }
        for (std::int32_t i = 0; i < lanes; i += P::kLanes) {
            const P s = P::Load(x_of + i);
            const P k = P::Load(k_of + i);
            const P a = P::Load(a_of + i);
            const P amplitude(kAmplitude);
            StoreOffset(dx_at(block + i) * s * k * a * amplitude, ox + block + i);
            StoreOffset(P(row.dy) * s * k * a * amplitude, oy + block + i);
        }
    }
}

}  // namespace lanes

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_LANE_MATH_H
