// PixelBuffer24: 3 bytes a pixel, each row padded to a multiple of 4 bytes, rows in memory order.

#ifndef RIPPLE_RIPPLE_PIXEL_BUFFER_H
#define RIPPLE_RIPPLE_PIXEL_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "image_filter.h"

namespace ripple {

inline constexpr std::size_t kBytesPerPixel = 3;

// The contract's row stride (image_filter.h), by the module's shorter name.
inline constexpr auto RowStride = PixelBuffer24Stride;

// Bytes of a whole W x H buffer; 0 for an empty image.
constexpr std::uint64_t BufferBytes(std::int32_t width, std::int32_t height) {
    return height <= 0 ? 0 : RowStride(width) * static_cast<std::uint64_t>(height);
}

namespace {  // NOLINT: internal, so that an instruction set's unit defines no shared copy

// Copies one pixel byte by byte through locals, so that `from` and `to` may be the same pixel
// or overlap: what an in-place call relies on.
inline void CopyPixel(const std::uint8_t* from, std::uint8_t* to) {
    const std::uint8_t b0 = from[0];
    const std::uint8_t b1 = from[1];
    const std::uint8_t b2 = from[2];
    to[0] = b0;
    to[1] = b1;
    to[2] = b2;
}

}  // namespace
}  // namespace ripple

#endif  // RIPPLE_RIPPLE_PIXEL_BUFFER_H
