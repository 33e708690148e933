// The warp with its per-pixel math four lanes at a time in AVX2.

#ifndef RIPPLE_RIPPLE_APPLY_AVX2_H
#define RIPPLE_RIPPLE_APPLY_AVX2_H

#include <cstdint>

namespace ripple {

// ApplyScalar's contract and bytes. Only built where RIPPLE_HAVE_AVX2 (simd_support.h), and
// only to be called when CpuSupports(SimdLevel::kAvx2).
std::int32_t ApplyAvx2(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                       std::uint8_t* destination) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_APPLY_AVX2_H
