// The warp with its per-pixel math in AVX2 lanes.

#ifndef RIPPLE_RIPPLE_APPLY_AVX2_H
#define RIPPLE_RIPPLE_APPLY_AVX2_H

#include <cstdint>

#include "offset_kernel.h"

namespace ripple {

// ApplyScalar's contract and bytes. Only built where RIPPLE_HAVE_AVX2 (simd_support.h), and
// only to be called when CpuSupports(SimdLevel::kAvx2).
std::int32_t ApplyAvx2(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                       std::uint8_t* destination) noexcept;

// The kernel's displacements (OffsetKernel, offset_kernel.h) as the floats the reference rounds
// to integers, for tests that compare them with scalar arithmetic bit for bit. Same condition as
// ApplyAvx2.
void DisplacementsAvx2(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count, float* ox,
                       float* oy) noexcept;

// RippleSine of count arguments by the AVX2 lanes, for tests that compare it with the scalar
// function bit for bit. Same condition as ApplyAvx2.
void RippleSineAvx2(const double* x, double* sine, std::int32_t count) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_APPLY_AVX2_H
