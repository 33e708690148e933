// Bounds-checked reads of a file's first bytes, for the header peeks of each format.

#ifndef RIPPLE_HOST_HEADER_BYTES_H
#define RIPPLE_HOST_HEADER_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "codecs/codec_interface.h"
#include "support/byte_order.h"

namespace filterhost {

class HeaderBytes {
  public:
    HeaderBytes(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool Has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
    std::uint32_t Big16(std::size_t at) const { return LoadBig16(bytes_ + at); }
    std::uint32_t Little16(std::size_t at) const { return LoadLittle16(bytes_ + at); }
    std::uint32_t Big32(std::size_t at) const { return LoadBig32(bytes_ + at); }
    std::uint32_t Little32(std::size_t at) const { return LoadLittle32(bytes_ + at); }
    bool Is(std::size_t at, const char* text) const { return Is(at, text, std::strlen(text)); }
    // For texts holding a zero byte, such as "II*\0".
    bool Is(std::size_t at, const char* text, std::size_t length) const {
        return Has(at, length) && std::memcmp(bytes_ + at, text, length) == 0;
    }
    std::uint8_t operator[](std::size_t at) const { return bytes_[at]; }

  private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

// A size with both sides, or nothing: a header stating a side of 0 states no picture. More
// than 8 `bits_per_sample` counts as 16.
inline std::optional<PictureSize> StatedSize(std::uint64_t width, std::uint64_t height,
                                             std::uint32_t bits_per_sample = 8) {
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return PictureSize{width, height, bits_per_sample > 8 ? 16u : 8u};
}

}  // namespace filterhost

#endif  // RIPPLE_HOST_HEADER_BYTES_H
