// A pack of N SIMD vectors that lane_math.h computes with, built from one instruction set's
// operations on a single vector. Every operation works on the N vectors one after another, so
// N independent chains of dependent operations run interleaved: the CPU always has ready work
// while one operation waits for the previous one's result.
//
// The instruction set type I offers, for its vector type I::Vector of I::kWidth doubles:
// Set, Iota(first), Load, Store, Add, Sub, Mul, Div, Sqrt, Min, Max, RoundToFloat,
// StoreRounded, StoreFloat, Abs, Less, GreaterEqual, Select, ZeroWhere, SignBits (the lanes'
// sign bits as an integer), Xor, CosSplitBits, OddMask,
// SignOfBit1; see lane_math.h for what each means.
//
// Internal linkage on purpose, as lane_math.h.

#ifndef RIPPLE_RIPPLE_LANE_PACK_H
#define RIPPLE_RIPPLE_LANE_PACK_H

#include <cstdint>

#include "simd_support.h"

namespace ripple {
namespace {  // NOLINT: internal on purpose

namespace lanes {

template <class I, int N>
struct Pack {
    using Vector = typename I::Vector;
    static constexpr std::int32_t kLanes = I::kWidth * N;

    Vector v[N];

    Pack() = default;
    RIPPLE_LANE_INLINE explicit Pack(double value) {
        for (int i = 0; i < N; ++i) {
            v[i] = I::Set(value);
        }
    }
    RIPPLE_LANE_INLINE static Pack Iota() {
        Pack p;
        for (int i = 0; i < N; ++i) {
            p.v[i] = I::Iota(static_cast<double>(i * I::kWidth));
        }
        return p;
    }
    RIPPLE_LANE_INLINE static Pack Load(const double* from) {
        Pack p;
        for (int i = 0; i < N; ++i) {
            p.v[i] = I::Load(from + i * I::kWidth);
        }
        return p;
    }
    RIPPLE_LANE_INLINE void Store(double* to) const {
        for (int i = 0; i < N; ++i) {
            I::Store(to + i * I::kWidth, v[i]);
        }
    }
};

template <class I, int N, class F>
RIPPLE_LANE_INLINE Pack<I, N> Each(const Pack<I, N>& a, F f) {
    Pack<I, N> r;
    for (int i = 0; i < N; ++i) {
        r.v[i] = f(a.v[i]);
    }
    return r;
}

template <class I, int N, class F>
RIPPLE_LANE_INLINE Pack<I, N> Each(const Pack<I, N>& a, const Pack<I, N>& b, F f) {
    Pack<I, N> r;
    for (int i = 0; i < N; ++i) {
        r.v[i] = f(a.v[i], b.v[i]);
    }
    return r;
}

template <class I, int N, class F>
RIPPLE_LANE_INLINE Pack<I, N> Each(const Pack<I, N>& a, const Pack<I, N>& b, const Pack<I, N>& c,
                                   F f) {
    Pack<I, N> r;
    for (int i = 0; i < N; ++i) {
        r.v[i] = f(a.v[i], b.v[i], c.v[i]);
    }
    return r;
}

template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> operator+(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::Add);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> operator-(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::Sub);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> operator*(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::Mul);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> operator/(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::Div);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> Sqrt(const Pack<I, N>& a) {
    return Each(a, I::Sqrt);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> Min(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::Min);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> Max(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::Max);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> RoundToFloat(const Pack<I, N>& a) {
    return Each(a, I::RoundToFloat);
}
template <class I, int N>
RIPPLE_LANE_INLINE void StoreOffset(const Pack<I, N>& a, std::int32_t* to) {
    for (int i = 0; i < N; ++i) {
        I::StoreRounded(to + i * I::kWidth, a.v[i]);
    }
}
template <class I, int N>
RIPPLE_LANE_INLINE void StoreOffset(const Pack<I, N>& a, float* to) {
    for (int i = 0; i < N; ++i) {
        I::StoreFloat(to + i * I::kWidth, a.v[i]);
    }
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> Abs(const Pack<I, N>& a) {
    return Each(a, I::Abs);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> Less(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::Less);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> GreaterEqual(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::GreaterEqual);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> Select(const Pack<I, N>& mask, const Pack<I, N>& if_set,
                                     const Pack<I, N>& if_clear) {
    return Each(mask, if_set, if_clear, I::Select);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> ZeroWhere(const Pack<I, N>& mask, const Pack<I, N>& a) {
    return Each(mask, a, I::ZeroWhere);
}
template <class I, int N>
RIPPLE_LANE_INLINE bool NoneSet(const Pack<I, N>& mask) {
    int any = 0;
    for (int i = 0; i < N; ++i) {
        any |= I::SignBits(mask.v[i]);
    }
    return any == 0;
}
template <class I, int N>
RIPPLE_LANE_INLINE bool AllSet(const Pack<I, N>& mask) {
    int all = (1 << I::kWidth) - 1;
    for (int i = 0; i < N; ++i) {
        all &= I::SignBits(mask.v[i]);
    }
    return all == (1 << I::kWidth) - 1;
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> Xor(const Pack<I, N>& a, const Pack<I, N>& b) {
    return Each(a, b, I::Xor);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> CosSplitBits(const Pack<I, N>& a) {
    return Each(a, I::CosSplitBits);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> OddMask(const Pack<I, N>& a) {
    return Each(a, I::OddMask);
}
template <class I, int N>
RIPPLE_LANE_INLINE Pack<I, N> SignOfBit1(const Pack<I, N>& a) {
    return Each(a, I::SignOfBit1);
}

}  // namespace lanes

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_LANE_PACK_H
