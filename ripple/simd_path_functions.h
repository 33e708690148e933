// The functions of a SimdPath (apply.h) for one instruction set's lanes: each instruction-set
// file includes this and defines its entries with MakeSimdPath (double lanes) and
// MakeFloatSimdPath (float lanes). Internal linkage on purpose, as lane_math.h: every file
// compiles its own copy for its own instruction set.

#ifndef RIPPLE_RIPPLE_SIMD_PATH_FUNCTIONS_H
#define RIPPLE_RIPPLE_SIMD_PATH_FUNCTIONS_H

#include <cstdint>

#include "apply.h"
#include "fast_warp.h"
#include "float_kernel.h"
#include "float_lane_pack.h"
#include "lane_math.h"
#include "lane_pack.h"
#include "simd_support.h"

namespace ripple {
namespace {  // NOLINT: internal on purpose

namespace lanes {

// Wraps the kernels of one lane type in plain static functions and gathers their addresses in a
// SimdPath table, so a caller can pick an instruction set at run time through function pointers. A
// whole image goes through Apply, which hands Kernel to ApplyFast as the callback for its offsets;
// the other entries reach the same math directly, without the image frame. Nothing here tests the
// CPU: the cpu_runs function is only stored beside the entries. No state is kept between calls.
template <LaneSet I>
struct PathFunctions {
    // Matches OffsetKernel, so ApplyFast can take it. It carries no RIPPLE_REALIGN_STACK itself
    // and relies on Apply and Offsets, which do, for the 32-byte aligned arrays further down.
    static void Kernel(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                       std::int32_t* ox, std::int32_t* oy) {
        // The lanes:: qualifier is needed: inside this struct a bare Offsets would find the static
        // member below, which is no template.
        lanes::Offsets<Pack<I>, std::int32_t>(row, first_dx, count, ox, oy);
    }
    RIPPLE_REALIGN_STACK static std::int32_t Apply(std::int32_t width, std::int32_t height,
                                                   const std::uint8_t* source,
                                                   std::uint8_t* destination) noexcept {
        return ApplyFast(width, height, source, destination, Kernel);
    }
    // ox and oy need room for count rounded up to whole packs: with four lanes, count = 5 may
    // write eight entries.
    RIPPLE_REALIGN_STACK static void Offsets(const QuadrantRow& row, std::int32_t first_dx,
                                             std::int32_t count, std::int32_t* ox,
                                             std::int32_t* oy) noexcept {
        Kernel(row, first_dx, count, ox, oy);
    }
    // With T = float the values are stored before rounding to integers; the room needed past count
    // is the same as for Offsets.
    RIPPLE_REALIGN_STACK static void Displacements(const QuadrantRow& row, std::int32_t first_dx,
                                                   std::int32_t count, float* ox,
                                                   float* oy) noexcept {
        lanes::Offsets<Pack<I>, float>(row, first_dx, count, ox, oy);
    }
    // Unlike the offset entries, writes exactly count results, and none for count = 0.
    RIPPLE_REALIGN_STACK static void Sine(const double* x, double* sine,
                                          std::int32_t count) noexcept {
        SineOverArray<Pack<I>>(x, sine, count);
    }
};

template <FloatLaneSet F>
struct FloatPathFunctions {
    static void Kernel(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                       std::int32_t* ox, std::int32_t* oy) {
        // The null stands where ExactLanes passes its counter.
        FloatOffsets<FloatPack<F>>(row, first_dx, count, ox, oy, nullptr);
    }
    RIPPLE_REALIGN_STACK static std::int32_t Apply(std::int32_t width, std::int32_t height,
                                                   const std::uint8_t* source,
                                                   std::uint8_t* destination) noexcept {
        return ApplyFast(width, height, source, destination, Kernel);
    }
    RIPPLE_REALIGN_STACK static void Offsets(const QuadrantRow& row, std::int32_t first_dx,
                                             std::int32_t count, std::int32_t* ox,
                                             std::int32_t* oy) noexcept {
        Kernel(row, first_dx, count, ox, oy);
    }
    RIPPLE_REALIGN_STACK static void FloatSine(const float* r2, float* sine,
                                               std::int32_t count) noexcept {
        FloatSineOverArray<FloatPack<F>>(r2, sine, count);
    }
    // Runs the whole kernel for its counter and drops the offsets. count may not exceed
    // kOffsetChunk, the size of the local arrays; as that is a multiple of the lane count, the
    // padded last pack still fits.
    RIPPLE_REALIGN_STACK static std::int32_t ExactLanes(const QuadrantRow& row,
                                                        std::int32_t first_dx,
                                                        std::int32_t count) noexcept {
        alignas(32) std::int32_t ox[kOffsetChunk];
        alignas(32) std::int32_t oy[kOffsetChunk];
        std::int32_t exact = 0;
        FloatOffsets<FloatPack<F>>(row, first_dx, count, ox, oy, &exact);
        return exact;
    }
    RIPPLE_REALIGN_STACK static void NearHalfLanes(const float* ox, const float* oy, bool* near,
                                                   std::int32_t count) noexcept {
        NearHalfOverArray<FloatPack<F>>(ox, oy, near, count);
    }
};

template <LaneSet I>
constexpr SimdPath MakeSimdPath(const char* name, bool (*cpu_runs)() noexcept) {
    // Filled by position, so the order must follow SimdPath's members. The three nulls are the
    // float-only entries, which callers must check before use.
    return {name,
            cpu_runs,
            PathFunctions<I>::Apply,
            PathFunctions<I>::Offsets,
            PathFunctions<I>::Displacements,
            PathFunctions<I>::Sine,
            nullptr,
            nullptr,
            nullptr};
}

// F's kernel, with its double lanes for the sine's bit-for-bit tests and the fallback.
template <FloatLaneSet F>
constexpr SimdPath MakeFloatSimdPath(const char* name, bool (*cpu_runs)() noexcept) {
    // Here the null is Displacements, which only the double lanes provide.
    return {name,
            cpu_runs,
            FloatPathFunctions<F>::Apply,
            FloatPathFunctions<F>::Offsets,
            nullptr,
            PathFunctions<typename F::Double>::Sine,
            FloatPathFunctions<F>::FloatSine,
            FloatPathFunctions<F>::ExactLanes,
            FloatPathFunctions<F>::NearHalfLanes};
}

}  // namespace lanes

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_SIMD_PATH_FUNCTIONS_H
