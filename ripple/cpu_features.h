// What the CPU can run, asked on every call. Defined in a unit compiled for the build's
// baseline, so the answer itself never needs the instructions it asks about.

#ifndef RIPPLE_RIPPLE_CPU_FEATURES_H
#define RIPPLE_RIPPLE_CPU_FEATURES_H

#include "simd_support.h"

namespace ripple {

// The build's baseline instruction set (SSE2 on x86, NEON on 64-bit ARM): always there.
bool CpuRunsBaseline() noexcept;

#if RIPPLE_HAVE_AVX2
// AVX2, with the OS saving the 256-bit registers.
bool CpuRunsAvx2() noexcept;
#endif

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_CPU_FEATURES_H
