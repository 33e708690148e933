/*
 * Derives one image's stride, centre and float factors from its size.
 */
#include "warp_frame.h"

#include "pixel_buffer.h"

namespace ripple {

Frame MakeFrame(std::int32_t width, std::int32_t height) noexcept {
    Frame frame{};
    frame.width = width;
    frame.height = height;
    frame.stride = RowStride(width);
    frame.cx = width / 2;
    frame.cy = height / 2;
    const float cx2 = static_cast<float>(frame.cx * frame.cx);
    frame.cy2 = static_cast<float>(frame.cy * frame.cy);
    // Width 5 gives cx 2 and q 0.25; width 1 gives cx 0 and an infinite q.
    frame.q = static_cast<float>(1.0 / static_cast<double>(cx2));
    return frame;
}

}  // namespace ripple
