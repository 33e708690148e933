// The warp's paths a fuzz case compares with the scalar reference.

#ifndef RIPPLE_FUZZ_FUZZ_PATHS_H
#define RIPPLE_FUZZ_FUZZ_PATHS_H

#include <cstdint>
#include <vector>

#include "apply.h"

namespace ripple::fuzz {

struct Path {
    const char* name;
    std::int32_t (*apply)(std::int32_t, std::int32_t, const std::uint8_t*, std::uint8_t*) noexcept;
};

template <SimdLevel level>
std::int32_t ApplyLevel(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                        std::uint8_t* destination) noexcept {
    return ApplyAtLevel(level, width, height, source, destination);
}

// The dispatcher's choice and every SIMD path this CPU runs.
inline std::vector<Path> SupportedPaths() {
    std::vector<Path> paths{{"dispatch", &ApplyRipple}};
    if (CpuSupports(SimdLevel::kSse2)) {
        paths.push_back({"sse2", &ApplyLevel<SimdLevel::kSse2>});
    }
    if (CpuSupports(SimdLevel::kAvx2)) {
        paths.push_back({"avx2", &ApplyLevel<SimdLevel::kAvx2>});
    }
    return paths;
}

}  // namespace ripple::fuzz

#endif  // RIPPLE_FUZZ_FUZZ_PATHS_H
