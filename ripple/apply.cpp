#include "apply.h"

#include <iterator>

#include "apply_scalar.h"
#include "cpu_features.h"
#include "simd_support.h"

namespace ripple {

namespace {

constexpr const SimdPath* kPaths[] = {
    &kScalarPath,
#if RIPPLE_HAVE_SSE2
    &kSse2Path,
    &kSse2FloatPath,  // its single-precision kernel: faster, so after it
#endif
#if RIPPLE_HAVE_AVX2
    &kAvx2Path,
    &kAvx2FloatPath,  // as SSE2's
#endif
#if RIPPLE_HAVE_NEON
    // Before the double kernel, which stays dispatched: fewer instructions under qemu are no
    // proof of speed on ARM hardware, where neither has been timed (docs/speed.md).
    &kNeonFloatPath,
    &kNeonPath,
#endif
};

}  // namespace

const SimdPath kScalarPath = {"scalar", CpuRunsBaseline, ApplyScalar, nullptr, nullptr,
                              nullptr,  nullptr,         nullptr,     nullptr};

bool CpuRunsBaseline() noexcept { return true; }

#if RIPPLE_HAVE_AVX2
bool CpuRunsAvx2() noexcept {
    // The runtime's CPU model, filled when it starts; it also checks that the OS saves the
    // 256-bit registers. Compiled here, for the baseline, so that it runs on any CPU.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

std::span<const SimdPath* const> SimdPaths() noexcept { return kPaths; }

const SimdPath& DispatchedPath() noexcept {
    for (auto path = std::rbegin(kPaths); path != std::rend(kPaths); ++path) {
        if ((*path)->cpu_runs()) {
            return **path;
        }
    }
    return kScalarPath;
}

std::int32_t ApplyRipple(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                         std::uint8_t* destination) noexcept {
    return DispatchedPath().apply(width, height, source, destination);
}

}  // namespace ripple
