// The image's geometry for the fast paths' frame (fast_warp.h), computed once a call.

#ifndef RIPPLE_RIPPLE_WARP_FRAME_H
#define RIPPLE_RIPPLE_WARP_FRAME_H

#include <cstdint>

namespace ripple {

// The image's geometry and the values the reference computes once per image.
struct Frame {
    std::int64_t width;
    std::int64_t height;
    std::uint64_t stride;
    std::int64_t cx;
    std::int64_t cy;
    float q;
    float cy2;
};

// Defined once, in warp_frame.cpp, compiled for the baseline: the stride comes from the
// contract's inline function, whose out-of-line copy an instruction set's unit must not define.
Frame MakeFrame(std::int32_t width, std::int32_t height) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_WARP_FRAME_H
