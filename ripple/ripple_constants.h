// The ripple's fixed shape.

#ifndef RIPPLE_RIPPLE_RIPPLE_CONSTANTS_H
#define RIPPLE_RIPPLE_RIPPLE_CONSTANTS_H

#include <cstdint>

namespace ripple {

inline constexpr double kAmplitude = 30.0;     // pixels
inline constexpr double kFrequency = 50.0;     // radians per unit of 1 - r^2
inline constexpr float kEllipseEdgeR2 = 1.0f;  // the ellipse's edge in r^2: beyond it is outside

// "RIPL" least significant byte first.
inline constexpr std::uint32_t kRippleId = 0x4C504952;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_RIPPLE_CONSTANTS_H
