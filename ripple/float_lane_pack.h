// The single-precision lanes float_kernel.h computes with: one SIMD vector of floats of one
// instruction set, twice as many lanes as its vector of doubles (lane_pack.h), with the
// arithmetic as operators. FloatLaneSet says which operations an instruction set states, and
// what each means.
//
// Internal linkage on purpose, as lane_math.h.

#ifndef RIPPLE_RIPPLE_FLOAT_LANE_PACK_H
#define RIPPLE_RIPPLE_FLOAT_LANE_PACK_H

#include <concepts>
#include <cstdint>

#include "lane_pack.h"
#include "simd_support.h"

namespace ripple {
namespace {  // NOLINT: internal on purpose

namespace lanes {

template <class F>
concept FloatLaneSet = LaneSet<typename F::Double> &&
    requires(typename F::Vector a, typename F::Vector b, typename F::Vector mask,
             typename F::Double::Vector low, typename F::Double::Vector high, float value,
             std::uint32_t bits, std::int32_t* ints, float* floats, const float* aligned) {
    { F::kWidth } -> std::convertible_to<std::int32_t>;  // twice Double::kWidth
    { F::Set(value) } -> std::same_as<typename F::Vector>;
    { F::SetBits(bits) } -> std::same_as<typename F::Vector>;  // every lane holds these bits
    { F::Iota(value) } -> std::same_as<typename F::Vector>;    // lane i holds value + i
    // The doubles rounded to float, low's lanes first.
    { F::Join(low, high) } -> std::same_as<typename F::Vector>;
    { F::Load(aligned) } -> std::same_as<typename F::Vector>;  // aligned to the vector
    { F::Add(a, b) } -> std::same_as<typename F::Vector>;
    { F::Sub(a, b) } -> std::same_as<typename F::Vector>;
    { F::Mul(a, b) } -> std::same_as<typename F::Vector>;
    { F::Div(a, b) } -> std::same_as<typename F::Vector>;
    { F::Sqrt(a) } -> std::same_as<typename F::Vector>;
    { F::Min(a, b) } -> std::same_as<typename F::Vector>;
    { F::Max(a, b) } -> std::same_as<typename F::Vector>;
    { F::Abs(a) } -> std::same_as<typename F::Vector>;
    // The nearest integer, halves to even; for |a| below 2^22.
    { F::RoundToNearest(a) } -> std::same_as<typename F::Vector>;
    { F::Greater(a, b) } -> std::same_as<typename F::Vector>;  // all-ones lanes where true
    { F::And(a, b) } -> std::same_as<typename F::Vector>;
    { F::Xor(a, b) } -> std::same_as<typename F::Vector>;
    { F::SignBits(a) } -> std::convertible_to<int>;            // lane i's sign bit as bit i
    { F::SignOfBit0(a) } -> std::same_as<typename F::Vector>;  // bit 0 moved to the sign
    F::StoreRounded(ints, a);                                  // to int32, rounding halves to even
    F::Store(floats, a);
};

template <FloatLaneSet F>
struct FloatPack {
    using Vector = typename F::Vector;
    using Double = Pack<typename F::Double>;
    static constexpr std::int32_t kLanes = F::kWidth;
    static_assert(kLanes == 2 * Double::kLanes);

    Vector v;

    FloatPack() = default;
    RIPPLE_LANE_INLINE explicit FloatPack(Vector vector) : v(vector) {}
    RIPPLE_LANE_INLINE explicit FloatPack(float value) : v(F::Set(value)) {}
    RIPPLE_LANE_INLINE static FloatPack Iota() { return FloatPack(F::Iota(0.0f)); }
    RIPPLE_LANE_INLINE static FloatPack FromBits(std::uint32_t bits) {
        return FloatPack(F::SetBits(bits));
    }
    RIPPLE_LANE_INLINE static FloatPack Join(const Double& low, const Double& high) {
        return FloatPack(F::Join(low.v, high.v));
    }
    RIPPLE_LANE_INLINE void StoreRounded(std::int32_t* to) const { F::StoreRounded(to, v); }
    RIPPLE_LANE_INLINE void Store(float* to) const { F::Store(to, v); }
    RIPPLE_LANE_INLINE static FloatPack Load(const float* from) { return FloatPack(F::Load(from)); }
};

template <class F>
RIPPLE_LANE_INLINE FloatPack<F> operator+(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::Add(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> operator-(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::Sub(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> operator*(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::Mul(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> operator/(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::Div(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> Sqrt(const FloatPack<F>& a) {
    return FloatPack<F>(F::Sqrt(a.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> Min(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::Min(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> Max(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::Max(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> Abs(const FloatPack<F>& a) {
    return FloatPack<F>(F::Abs(a.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> RoundToNearest(const FloatPack<F>& a) {
    return FloatPack<F>(F::RoundToNearest(a.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> Greater(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::Greater(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> And(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::And(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> Xor(const FloatPack<F>& a, const FloatPack<F>& b) {
    return FloatPack<F>(F::Xor(a.v, b.v));
}
template <class F>
RIPPLE_LANE_INLINE int SignBits(const FloatPack<F>& a) {
    return F::SignBits(a.v);
}
template <class F>
RIPPLE_LANE_INLINE FloatPack<F> SignOfBit0(const FloatPack<F>& a) {
    return FloatPack<F>(F::SignOfBit0(a.v));
}

}  // namespace lanes

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_FLOAT_LANE_PACK_H
