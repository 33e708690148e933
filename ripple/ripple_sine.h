// The warp's sine, from basic IEEE-754 double operations only.
//
// A platform's std::sin differs between C runtimes in the last bits, and the warp rounds the
// sine to single precision, so a one-bit difference can move a pixel. This function uses only
// +, -, * and comparisons, so every compiler and CPU that honours IEEE double arithmetic (no
// contraction into fused multiply-adds, no x87 intermediates) gives the same bits, and the SIMD
// paths repeat the same operations lane by lane. Reduction and kernels follow the classic
// Cody-Waite scheme with a two-part remainder.
//
// Domain: 0 <= x <= 50, the range of 50 * (1 - r^2). Rounded to float, the result is the
// correctly rounded sine for every argument the warp can produce (tests/sine_exhaustive checks
// all of them against quad precision).

#ifndef RIPPLE_RIPPLE_SINE_H
#define RIPPLE_RIPPLE_SINE_H

#include <bit>
#include <cstdint>

#include "round_half_even.h"

namespace ripple::sine {

constexpr double FromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// 2/pi, and pi/2 split so that n * piece is exact for the n this domain needs (n <= 32).
inline constexpr double kInvPio2 = FromBits(0x3FE45F306DC9C883);
inline constexpr double kPio2Part1 = FromBits(0x3FF921FB54400000);
inline constexpr double kPio2Part2 = FromBits(0x3DD0B4611A600000);
inline constexpr double kPio2Part2Tail = FromBits(0x3BA3198A2E037073);
inline constexpr double kPio2Part3 = FromBits(0x3BA3198A2E000000);
inline constexpr double kPio2Part3Tail = FromBits(0x397B839A252049C1);

// Minimax polynomials for sin and cos on [-pi/4, pi/4].
inline constexpr double kS1 = FromBits(0xBFC5555555555549);
inline constexpr double kS2 = FromBits(0x3F8111111110F8A6);
inline constexpr double kS3 = FromBits(0xBF2A01A019C161D5);
inline constexpr double kS4 = FromBits(0x3EC71DE357B1FE7D);
inline constexpr double kS5 = FromBits(0xBE5AE5E68A2B9CEB);
inline constexpr double kS6 = FromBits(0x3DE5D93A5ACFD57C);
inline constexpr double kC1 = FromBits(0x3FA555555555554C);
inline constexpr double kC2 = FromBits(0xBF56C16C16C15177);
inline constexpr double kC3 = FromBits(0x3EFA01A019CB1590);
inline constexpr double kC4 = FromBits(0xBE927E4F809C52AD);
inline constexpr double kC5 = FromBits(0x3E21EE9EBDB4B1C4);
inline constexpr double kC6 = FromBits(0xBDA8FAE9BE8838D4);

// The decimal values the bit patterns stand for; a mistyped pattern fails here.
static_assert(kInvPio2 == 6.36619772367581382433e-01);
static_assert(kPio2Part1 == 1.57079632673412561417e+00);
static_assert(kPio2Part2 == 6.07710050630396597660e-11);
static_assert(kPio2Part2Tail == 2.02226624879595063154e-21);
static_assert(kPio2Part3 == 2.02226624871116645580e-21);
static_assert(kPio2Part3Tail == 8.47842766036889956997e-32);
static_assert(kS1 == -1.66666666666666324348e-01 && kS6 == 1.58969099521155010221e-10);
static_assert(kS2 == 8.33333333332248946124e-03 && kS3 == -1.98412698298579493134e-04);
static_assert(kS4 == 2.75573137070700676789e-06 && kS5 == -2.50507602534068634195e-08);
static_assert(kC1 == 4.16666666666666019037e-02 && kC2 == -1.38888888888741095749e-03);
static_assert(kC3 == 2.48015872894767294178e-05 && kC4 == -2.75573143513906633035e-07);
static_assert(kC5 == 2.08757232129817482790e-09 && kC6 == -1.13596475577881948265e-11);

// Thresholds of the cos kernel, on the high 32 bits of |y0|.
inline constexpr std::uint32_t kCosSmallHigh = 0x3FD33333;  // |y0| < 0.3: no split
inline constexpr std::uint32_t kCosLargeHigh = 0x3FE90000;  // |y0| > 0.78125: qx = 0.28125
inline constexpr double kCosLargeQx = 0.28125;

// qx of the cos kernel: |y0| / 4 with the low word cleared, 0 or 0.28125 at the ends. With
// qx = 0 the kernel's formula is exactly the small-argument one, so no separate branch exists.
inline double CosSplit(double y0) {
    const std::uint64_t high = (std::bit_cast<std::uint64_t>(y0) >> 32) & 0x7FFFFFFFu;
    if (high < kCosSmallHigh) {
        return 0.0;
    }
    if (high > kCosLargeHigh) {
        return kCosLargeQx;
    }
    return std::bit_cast<double>((high - 0x00200000u) << 32);
}

}  // namespace ripple::sine

namespace ripple {

inline double RippleSine(double x) {
    using namespace sine;
    // n = x / (pi/2) rounded to nearest.
    const double fn = (x * kInvPio2 + kRoundMagic) - kRoundMagic;
    // r = x - n * pi/2 as the pair y0 + y1.
    double r = x - fn * kPio2Part1;  // exact
    double t = r;
    double w = fn * kPio2Part2;
    r = t - w;
    w = fn * kPio2Part2Tail - ((t - r) - w);
    t = r;
    w = fn * kPio2Part3;
    r = t - w;
    w = fn * kPio2Part3Tail - ((t - r) - w);
    const double y0 = r - w;
    const double y1 = (r - y0) - w;

    const double z = y0 * y0;
    // sin(y0 + y1)
    const double v = z * y0;
    const double sp = kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)));
    const double sin_r = y0 - ((z * (0.5 * y1 - v * sp) - y1) - v * kS1);
    // cos(y0 + y1)
    const double cp = z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
    const double qx = CosSplit(y0);
    const double hz = 0.5 * z - qx;
    const double cos_r = (1.0 - qx) - (hz - (z * cp - y0 * y1));

    switch (static_cast<std::int32_t>(fn) & 3) {
        case 0:
            return sin_r;
        case 1:
            return cos_r;
        case 2:
            return -sin_r;
        default:
            return -cos_r;
    }
}

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_SINE_H
