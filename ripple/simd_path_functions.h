// The functions of a SimdPath (apply.h) for one instruction set's lanes: each instruction-set
// file includes this and defines its entry with MakeSimdPath. Internal linkage on purpose, as
// lane_math.h: every file compiles its own copy for its own instruction set.

#ifndef RIPPLE_RIPPLE_SIMD_PATH_FUNCTIONS_H
#define RIPPLE_RIPPLE_SIMD_PATH_FUNCTIONS_H

#include <cstdint>

#include "apply.h"
#include "fast_warp.h"
#include "lane_math.h"
#include "lane_pack.h"
#include "simd_support.h"

namespace ripple {
namespace {  // NOLINT: internal on purpose

namespace lanes {

template <LaneSet I>
struct PathFunctions {
    static void Kernel(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                       std::int32_t* ox, std::int32_t* oy) {
        Offsets<Pack<I>, std::int32_t>(row, first_dx, count, ox, oy);
    }
    RIPPLE_REALIGN_STACK static std::int32_t Apply(std::int32_t width, std::int32_t height,
                                                   const std::uint8_t* source,
                                                   std::uint8_t* destination) noexcept {
        return ApplyFast(width, height, source, destination, Kernel);
    }
    RIPPLE_REALIGN_STACK static void Displacements(const QuadrantRow& row, std::int32_t first_dx,
                                                   std::int32_t count, float* ox,
                                                   float* oy) noexcept {
        Offsets<Pack<I>, float>(row, first_dx, count, ox, oy);
    }
    RIPPLE_REALIGN_STACK static void Sine(const double* x, double* sine,
                                          std::int32_t count) noexcept {
        SineOverArray<Pack<I>>(x, sine, count);
    }
};

template <LaneSet I>
constexpr SimdPath MakeSimdPath(const char* name, bool (*cpu_runs)() noexcept) {
    return {name, cpu_runs, PathFunctions<I>::Apply, PathFunctions<I>::Displacements,
            PathFunctions<I>::Sine};
}

}  // namespace lanes

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_SIMD_PATH_FUNCTIONS_H
