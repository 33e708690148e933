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

inline std::vector<Path> SupportedPaths() { return {{"dispatch", &ApplyRipple}}; }

}  // namespace ripple::fuzz

#endif  // RIPPLE_FUZZ_FUZZ_PATHS_H
