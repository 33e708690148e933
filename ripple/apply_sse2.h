// The warp with its per-pixel math in SSE2 lanes: x86-64 and 32-bit x86 alike.

#ifndef RIPPLE_RIPPLE_APPLY_SSE2_H
#define RIPPLE_RIPPLE_APPLY_SSE2_H

#include <cstdint>

#include "offset_kernel.h"

namespace ripple {

// ApplyScalar's contract and bytes. Only built where RIPPLE_HAVE_SSE2 (simd_support.h).
std::int32_t ApplySse2(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                       std::uint8_t* destination) noexcept;

// The kernel's displacements (OffsetKernel, offset_kernel.h) as the floats the reference rounds
// to integers, for tests that compare them with scalar arithmetic bit for bit.
void DisplacementsSse2(const QuadrantRow& row, std::int32_t first_dx, std::int32_t count, float* ox,
                       float* oy) noexcept;

// RippleSine of count arguments by the SSE2 lanes, for tests that compare it with the scalar
// function bit for bit.
void RippleSineSse2(const double* x, double* sine, std::int32_t count) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_APPLY_SSE2_H
