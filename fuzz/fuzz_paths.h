// The warp's paths a fuzz case compares with the scalar reference.

#ifndef RIPPLE_FUZZ_FUZZ_PATHS_H
#define RIPPLE_FUZZ_FUZZ_PATHS_H

#include <cstdint>
#include <vector>

#include "apply.h"

namespace ripple::fuzz {

struct Path {
    const char* name;
    ApplyFunction apply;
};

// The dispatcher's choice and every SIMD path of the table this CPU runs.
inline std::vector<Path> SupportedPaths() {
    std::vector<Path> paths{{"dispatch", ApplyRipple}};
    for (const SimdPath* path : SimdPaths()) {
        if (path != &kScalarPath && path->cpu_runs()) {
            paths.push_back({path->name, path->apply});
        }
    }
    return paths;
}

}  // namespace ripple::fuzz

#endif  // RIPPLE_FUZZ_FUZZ_PATHS_H
