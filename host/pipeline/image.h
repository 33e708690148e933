// A decoded picture as the host holds it: the colours in PixelBuffer24 layout, ready to hand to
// a filter, and an optional alpha plane beside them.

#ifndef RIPPLE_HOST_IMAGE_H
#define RIPPLE_HOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image_filter.h"
#include "pipeline/expected.h"

namespace filterhost {

inline constexpr std::uint64_t kDefaultMaxPixels = 400'000'000;

// What a decoder may allocate; checked from the file's header before any pixel buffer exists.
struct ImageLimits {
    std::uint64_t max_pixels = kDefaultMaxPixels;
    // Refuse a file whose decoder would fill in damage (a JPEG cut short) rather than read it
    // with a note.
    bool refuse_damage = false;
};

// Whether a W x H image may be decoded: both sides positive and within what a filter's signed
// 32-bit arguments take, the pixel count within the limit, and every buffer addressable.
Status CheckImageSize(std::int64_t width, std::int64_t height, const ImageLimits& limits);

class Image {
  public:
    // Colours are R, G, B in each 3-byte pixel; row tail bytes are zero. The alpha plane, when
    // asked for, is W x H bytes with no padding. The pixels themselves are left for the caller
    // to write. Fails for a size CheckImageSize rejects or when memory runs out.
    static Expected<Image> Create(std::int32_t width, std::int32_t height, bool with_alpha,
                                  const ImageLimits& limits);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::size_t stride() const { return stride_; }

    std::uint8_t* pixels() { return pixels_.get(); }
    const std::uint8_t* pixels() const { return pixels_.get(); }
    std::uint8_t* Row(std::int32_t y) {
        return pixels_.get() + stride_ * static_cast<std::size_t>(y);
    }
    const std::uint8_t* Row(std::int32_t y) const {
        return pixels_.get() + stride_ * static_cast<std::size_t>(y);
    }

    bool has_alpha() const { return alpha_ != nullptr; }
    std::uint8_t* alpha() { return alpha_.get(); }
    const std::uint8_t* alpha() const { return alpha_.get(); }
    std::uint8_t* AlphaRow(std::int32_t y) {
        return alpha_.get() + static_cast<std::size_t>(width_) * static_cast<std::size_t>(y);
    }
    const std::uint8_t* AlphaRow(std::int32_t y) const {
        return alpha_.get() + static_cast<std::size_t>(width_) * static_cast<std::size_t>(y);
    }

    // Drops the alpha plane, for a decoder that finds it carries nothing.
    void DropAlpha() { alpha_.reset(); }

    // A grey picture has R = G = B in every pixel. The flag tells encoders that can store grey
    // to do so; a filter that only moves pixels keeps it true.
    bool is_grey() const { return grey_; }
    void set_grey(bool grey) { grey_ = grey; }

  private:
    Image() = default;

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::size_t stride_ = 0;
    bool grey_ = false;
    std::unique_ptr<std::uint8_t[]> pixels_;
    std::unique_ptr<std::uint8_t[]> alpha_;
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_IMAGE_H
