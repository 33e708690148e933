// The one place that chooses how the warp runs.

#ifndef RIPPLE_RIPPLE_APPLY_H
#define RIPPLE_RIPPLE_APPLY_H

#include <cstdint>

namespace ripple {

// The ways the warp can run, slowest first. Every one gives the same bytes as ApplyScalar.
enum class SimdLevel { kScalar, kSse2, kAvx2 };

inline constexpr SimdLevel kAllSimdLevels[] = {SimdLevel::kScalar, SimdLevel::kSse2,
                                               SimdLevel::kAvx2};

const char* SimdLevelName(SimdLevel level) noexcept;

// Whether this build has the path and this CPU (and its OS) can run it. Asked of the CPU on
// every call; nothing is cached.
bool CpuSupports(SimdLevel level) noexcept;

// The fastest level CpuSupports.
SimdLevel BestSimdLevel() noexcept;

// The warp by the given path; a level the CPU cannot run falls back to ApplyScalar rather than
// fault. For tests and benchmarks, which compare the paths.
std::int32_t ApplyAtLevel(SimdLevel level, std::int32_t width, std::int32_t height,
                          const std::uint8_t* source, std::uint8_t* destination) noexcept;

// Same contract and same bytes as ApplyScalar, by the fastest path this CPU supports.
std::int32_t ApplyRipple(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                         std::uint8_t* destination) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_APPLY_H
