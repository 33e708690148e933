// The warp's paths a fuzz case compares with the scalar reference.

#ifndef RIPPLE_FUZZ_FUZZ_PATHS_H
#define RIPPLE_FUZZ_FUZZ_PATHS_H

#include <cstdint>
#include <vector>

#include "apply.h"

namespace ripple::fuzz {

struct Path {
    const char* name;
    bool dispatch;    // ApplyRipple's own choice
    SimdLevel level;  // otherwise this level
    std::int32_t apply(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                       std::uint8_t* destination) const {
        return dispatch ? ApplyRipple(width, height, source, destination)
                        : ApplyAtLevel(level, width, height, source, destination);
    }
};

// The dispatcher's choice and every SIMD path this CPU runs.
inline std::vector<Path> SupportedPaths() {
    std::vector<Path> paths{{"dispatch", true, SimdLevel::kScalar}};
    for (const SimdLevel level : kAllSimdLevels) {
        if (level != SimdLevel::kScalar && CpuSupports(level)) {
            paths.push_back({SimdLevelName(level), false, level});
        }
    }
    return paths;
}

}  // namespace ripple::fuzz

#endif  // RIPPLE_FUZZ_FUZZ_PATHS_H
