// The warp with its per-pixel math two lanes at a time in SSE2: x86-64 and 32-bit x86 alike.

#ifndef RIPPLE_RIPPLE_APPLY_SSE2_H
#define RIPPLE_RIPPLE_APPLY_SSE2_H

#include <cstdint>

namespace ripple {

// ApplyScalar's contract and bytes. Only built where RIPPLE_HAVE_SSE2 (simd_support.h).
std::int32_t ApplySse2(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                       std::uint8_t* destination) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_APPLY_SSE2_H
