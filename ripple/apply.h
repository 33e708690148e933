// The one table of the ways the warp can run, and the one place that chooses among them.

#ifndef RIPPLE_RIPPLE_APPLY_H
#define RIPPLE_RIPPLE_APPLY_H

#include <cstdint>
#include <span>

#include "offset_kernel.h"
#include "simd_support.h"

namespace ripple {

using ApplyFunction = std::int32_t (*)(std::int32_t width, std::int32_t height,
                                       const std::uint8_t* source,
                                       std::uint8_t* destination) noexcept;

// The kernel's displacements (OffsetKernel, offset_kernel.h) as the floats the reference
// rounds to integers, for tests that compare them with scalar arithmetic bit for bit.
using DisplacementFunction = void (*)(const QuadrantRow& row, std::int32_t first_dx,
                                      std::int32_t count, float* ox, float* oy) noexcept;

// The kernel's rounded displacements (OffsetKernel), for tests that compare them with the
// reference's integers.
using OffsetFunction = void (*)(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count,
                                std::int32_t* ox, std::int32_t* oy) noexcept;

// RippleSine of count arguments by a path's lanes, for tests that compare it with the scalar
// function bit for bit.
using SineFunction = void (*)(const double* x, double* sine, std::int32_t count) noexcept;

// A single-precision kernel's sine of 50 (1 - r2) for count values of r2, for tests that check
// its error bound.
using FloatSineFunction = void (*)(const float* r2, float* sine, std::int32_t count) noexcept;

// How many of a kernel call's count lanes a single-precision kernel recomputed exactly.
using ExactLaneCount = std::int32_t (*)(const QuadrantRow& row, std::int32_t first_dx,
                                        std::int32_t count) noexcept;

// Whether a single-precision kernel recomputes exactly each of count lanes whose displacements
// before rounding are (ox[i], oy[i]), for tests that pin its margin.
using NearHalfFunction = void (*)(const float* ox, const float* oy, bool* near,
                                  std::int32_t count) noexcept;

// One way the warp runs. Each instruction-set file defines its entries; every `apply` gives
// ApplyScalar's contract and bytes. No function but `cpu_runs` may be called unless it said yes.
// An instruction set has a double-precision path, whose every value is the reference's, and may
// have a single-precision one ("_float"), whose integers are the reference's (float_kernel.h).
struct SimdPath {
    const char* name;
    bool (*cpu_runs)() noexcept;  // this CPU and its OS can run the path; asked, never cached
    ApplyFunction apply;
    OffsetFunction offsets;              // null for the reference, which has no lanes
    DisplacementFunction displacements;  // double-precision paths only
    SineFunction sine;                   // null for the reference; the path's double lanes
    FloatSineFunction float_sine;        // single-precision paths only
    ExactLaneCount exact_lanes;          // single-precision paths only
    NearHalfFunction near_half;          // single-precision paths only
};

extern const SimdPath kScalarPath;
#if RIPPLE_HAVE_SSE2
extern const SimdPath kSse2Path;
extern const SimdPath kSse2FloatPath;
#endif
#if RIPPLE_HAVE_AVX2
extern const SimdPath kAvx2Path;
extern const SimdPath kAvx2FloatPath;
#endif
#if RIPPLE_HAVE_NEON
extern const SimdPath kNeonPath;
extern const SimdPath kNeonFloatPath;
#endif

// Every path this build has, slowest first; the reference is the first.
std::span<const SimdPath* const> SimdPaths() noexcept;

// The last of SimdPaths that the CPU runs: what ApplyRipple uses.
const SimdPath& DispatchedPath() noexcept;

// Same contract and same bytes as ApplyScalar, by DispatchedPath.
std::int32_t ApplyRipple(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                         std::uint8_t* destination) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_APPLY_H
