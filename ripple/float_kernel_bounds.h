// The error bounds of the single-precision kernel (float_kernel.h), proven in
// docs/float-kernel.md, and the margin it keeps from a rounding boundary. In units of 2^-24,
// the unit roundoff of float, where that is how the proof counts.

#ifndef RIPPLE_RIPPLE_FLOAT_KERNEL_BOUNDS_H
#define RIPPLE_RIPPLE_FLOAT_KERNEL_BOUNDS_H

namespace ripple {

inline constexpr double kFloatUnit = 0x1p-24;

// |s' - sin(x)|: the kernel's float sine against the true sine of the reference's argument.
inline constexpr double kFloatSineError = 8.8 * kFloatUnit;

// |ox' - ox| and |oy' - oy|: the kernel's float displacement against the reference's float,
// before either is rounded to an integer. 30 (11.02 u + 1.0001 kFloatSineError).
inline constexpr double kFloatDisplacementError = 30.0 * (11.02 + 1.0001 * 8.8) * kFloatUnit;

// A lane nearer than this to a half integer is recomputed exactly: 6.9 times the bound.
inline constexpr float kExactMargin = 0x1p-12f;
static_assert(kExactMargin >= 4 * kFloatDisplacementError);

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_FLOAT_KERNEL_BOUNDS_H
