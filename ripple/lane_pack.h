// The lane type lane_math.h computes with: one SIMD vector of one instruction set, with the
// arithmetic as operators. The instruction set type I states its operations on I::Vector, a
// vector of I::kWidth doubles; LaneSet says which, lane_math.h what each means.
//
// Internal linkage on purpose, as lane_math.h.

#ifndef RIPPLE_RIPPLE_LANE_PACK_H
#define RIPPLE_RIPPLE_LANE_PACK_H

#include <concepts>
#include <cstdint>

#include "simd_support.h"

namespace ripple {
namespace {  // NOLINT: internal on purpose

namespace lanes {

// Turns formulas written with ordinary operators into one instruction set's vector operations. A
// type qualifies through LaneSet, Pack holds one vector of it, and the free functions unwrap their
// operands, call the matching operation and wrap the result. Comparisons return their mask as a
// Pack too, which Select and ZeroWhere apply lane by lane and NoneSet and AllSet reduce to a
// single branch decision. Values enter through Load, Iota or a broadcast constant and leave
// through Store or StoreOffset.
template <class I>
concept LaneSet = requires(typename I::Vector a, typename I::Vector b, typename I::Vector mask,
                           double value, double* doubles, float* floats, std::int32_t* ints) {
    { I::kWidth } -> std::convertible_to<std::int32_t>;
    { I::Set(value) } -> std::same_as<typename I::Vector>;
    { I::Iota(value) } -> std::same_as<typename I::Vector>;  // lane i holds value + i
    { I::Load(doubles) } -> std::same_as<typename I::Vector>;
    I::Store(doubles, a);
    { I::Add(a, b) } -> std::same_as<typename I::Vector>;
    { I::Sub(a, b) } -> std::same_as<typename I::Vector>;
    { I::Mul(a, b) } -> std::same_as<typename I::Vector>;
    { I::Div(a, b) } -> std::same_as<typename I::Vector>;
    { I::Sqrt(a) } -> std::same_as<typename I::Vector>;
    { I::Min(a, b) } -> std::same_as<typename I::Vector>;
    { I::Max(a, b) } -> std::same_as<typename I::Vector>;
    { I::RoundToFloat(a) } -> std::same_as<typename I::Vector>;  // to float and back
    I::StoreRounded(ints, a);  // to float, then to int32 rounding halves to even
    I::StoreFloat(floats, a);
    { I::Abs(a) } -> std::same_as<typename I::Vector>;
    { I::Less(a, b) } -> std::same_as<typename I::Vector>;  // all-ones lanes where true
    { I::GreaterEqual(a, b) } -> std::same_as<typename I::Vector>;
    { I::Select(mask, a, b) } -> std::same_as<typename I::Vector>;  // a where mask is set
    { I::ZeroWhere(mask, a) } -> std::same_as<typename I::Vector>;
    { I::SignBits(a) } -> std::convertible_to<int>;  // lane i's sign bit as bit i
    { I::Xor(a, b) } -> std::same_as<typename I::Vector>;
    { I::CosSplitBits(a) } -> std::same_as<typename I::Vector>;
    { I::OddMask(a) } -> std::same_as<typename I::Vector>;     // all-ones where bit 0 is set
    { I::SignOfBit1(a) } -> std::same_as<typename I::Vector>;  // bit 1 moved to the sign
};

// Both converting constructors are explicit, so a constant must be broadcast by hand, as in P(0.5)
// * z; a bare double beside a Pack does not compile.
template <LaneSet I>
struct Pack {
    using Vector = typename I::Vector;
    static constexpr std::int32_t kLanes = I::kWidth;

    Vector v;

    Pack() = default;
    RIPPLE_LANE_INLINE explicit Pack(Vector vector) : v(vector) {}
    RIPPLE_LANE_INLINE explicit Pack(double value) : v(I::Set(value)) {}
    // Gives 0, 1, 2, 3 at four lanes. Offsets adds it to a start and clamps: pixels 10 to 15 end
    // with the pack 14, 15, 15, 15.
    RIPPLE_LANE_INLINE static Pack Iota() { return Pack(I::Iota(0.0)); }
    RIPPLE_LANE_INLINE static Pack Load(const double* from) { return Pack(I::Load(from)); }
    RIPPLE_LANE_INLINE void Store(double* to) const { I::Store(to, v); }
};

template <class I>
RIPPLE_LANE_INLINE Pack<I> operator+(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::Add(a.v, b.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> operator-(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::Sub(a.v, b.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> operator*(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::Mul(a.v, b.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> operator/(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::Div(a.v, b.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> Sqrt(const Pack<I>& a) {
    return Pack<I>(I::Sqrt(a.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> Min(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::Min(a.v, b.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> Max(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::Max(a.v, b.v));
}
// The lanes stay doubles but hold float values, so later double arithmetic starts from what a
// float variable would have kept.
template <class I>
RIPPLE_LANE_INLINE Pack<I> RoundToFloat(const Pack<I>& a) {
    return Pack<I>(I::RoundToFloat(a.v));
}
// The pointer type picks the overload, so Offsets serves both outputs. Going through float first
// can change the integer: 2.5 + 2^-30 becomes 2.5f and then 2, where direct rounding gives 3.
template <class I>
RIPPLE_LANE_INLINE void StoreOffset(const Pack<I>& a, std::int32_t* to) {
    I::StoreRounded(to, a.v);
}
template <class I>
RIPPLE_LANE_INLINE void StoreOffset(const Pack<I>& a, float* to) {
    I::StoreFloat(to, a.v);
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> Abs(const Pack<I>& a) {
    return Pack<I>(I::Abs(a.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> Less(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::Less(a.v, b.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> GreaterEqual(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::GreaterEqual(a.v, b.v));
}
// Both inputs are already computed in full; the mask only picks between them.
template <class I>
RIPPLE_LANE_INLINE Pack<I> Select(const Pack<I>& mask, const Pack<I>& if_set,
                                  const Pack<I>& if_clear) {
    return Pack<I>(I::Select(mask.v, if_set.v, if_clear.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> ZeroWhere(const Pack<I>& mask, const Pack<I>& a) {
    return Pack<I>(I::ZeroWhere(mask.v, a.v));
}
template <class I>
RIPPLE_LANE_INLINE bool NoneSet(const Pack<I>& mask) {
    return I::SignBits(mask.v) == 0;
}
// Four lanes compare against (1 << 4) - 1 = 15. Only sign bits are read, so the argument must be a
// mask: an ordinary negative number would count as set.
template <class I>
RIPPLE_LANE_INLINE bool AllSet(const Pack<I>& mask) {
    return I::SignBits(mask.v) == (1 << I::kWidth) - 1;
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> Xor(const Pack<I>& a, const Pack<I>& b) {
    return Pack<I>(I::Xor(a.v, b.v));
}
// For 0.5 the high word 0x3FE00000 becomes 0x3FC00000, which is 0.125. At 0 the subtraction wraps,
// so CosSplit zeroes the small lanes afterwards.
template <class I>
RIPPLE_LANE_INLINE Pack<I> CosSplitBits(const Pack<I>& a) {
    return Pack<I>(I::CosSplitBits(a.v));
}
// Reads the raw bits, not the numeric value: 3.0 has a zero low word and counts as even. It needs
// the reduction's shifted sum, where n = 3 sets bit 0 for cos and bit 1 for the negation.
template <class I>
RIPPLE_LANE_INLINE Pack<I> OddMask(const Pack<I>& a) {
    return Pack<I>(I::OddMask(a.v));
}
template <class I>
RIPPLE_LANE_INLINE Pack<I> SignOfBit1(const Pack<I>& a) {
    return Pack<I>(I::SignOfBit1(a.v));
}

}  // namespace lanes

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_LANE_PACK_H
