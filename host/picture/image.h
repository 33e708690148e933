// A decoded picture as the host holds it: the colours in PixelBuffer24 layout, ready to hand to
// a filter, and an optional alpha plane beside them. Samples are 8 or 16 bits; a 16-bit picture
// keeps its low bytes in planes of their own, so that every plane is one a filter takes as is.

#ifndef RIPPLE_HOST_IMAGE_H
#define RIPPLE_HOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image_filter.h"
#include "picture/expected.h"

namespace filterhost {

inline constexpr std::uint64_t kDefaultMaxPixels = 400'000'000;

// What a decoder may allocate; checked from the file's header before any pixel buffer exists.
struct ImageLimits {
    std::uint64_t max_pixels = kDefaultMaxPixels;
    // Refuse a file whose decoder would fill in damage (a JPEG cut short) rather than read it
    // with a note.
    bool refuse_damage = false;
};

// No bound on the pixel count, only the sides' own: for a picture made from one already within
// its limits (turned, filtered), or one a caller hands over in memory.
inline constexpr ImageLimits kNoPixelLimit{~std::uint64_t{0}};

// Whether a W x H image may be decoded: both sides positive and within what a filter's signed
// 32-bit arguments take, the pixel count within the limit, and every buffer addressable.
Status CheckImageSize(std::int64_t width, std::int64_t height, const ImageLimits& limits);

class Image {
  public:
    // Colours are R, G, B in each 3-byte pixel; row tail bytes are zero. The alpha plane, when
    // asked for, is W x H bytes with no padding. With 16 `bits_per_sample`, pixels() and
    // alpha() hold each sample's high byte and LowRow() and LowAlphaRow() its low byte, in the
    // same layout: a sample is high << 8 | low. The pixels themselves are left for the caller
    // to write. Fails for a size CheckImageSize rejects or when memory runs out.
    static Expected<Image> Create(std::int32_t width, std::int32_t height, bool with_alpha,
                                  const ImageLimits& limits, int bits_per_sample = 8);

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
    void DropAlpha() {
        alpha_.reset();
        low_alpha_.reset();
    }

    // 8 or 16.
    int bits_per_sample() const { return low_pixels_ != nullptr ? 16 : 8; }
    // The low bytes of a 16-bit picture; only for bits_per_sample() == 16.
    std::uint8_t* low_pixels() { return low_pixels_.get(); }
    const std::uint8_t* low_pixels() const { return low_pixels_.get(); }
    std::uint8_t* LowRow(std::int32_t y) {
        return low_pixels_.get() + stride_ * static_cast<std::size_t>(y);
    }
    const std::uint8_t* LowRow(std::int32_t y) const {
        return low_pixels_.get() + stride_ * static_cast<std::size_t>(y);
    }
    std::uint8_t* LowAlphaRow(std::int32_t y) {
        return low_alpha_.get() + static_cast<std::size_t>(width_) * static_cast<std::size_t>(y);
    }
    const std::uint8_t* LowAlphaRow(std::int32_t y) const {
        return low_alpha_.get() + static_cast<std::size_t>(width_) * static_cast<std::size_t>(y);
    }

    // A 16-bit picture becomes 8-bit, every sample rounded to the nearest 8-bit value (not cut
    // to its high byte); an 8-bit one stays as it is.
    void RoundTo8Bits();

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
    std::unique_ptr<std::uint8_t[]> low_pixels_;  // 16-bit pictures only
    std::unique_ptr<std::uint8_t[]> low_alpha_;   // 16-bit pictures with alpha only
};

// v × 255 / 65535, rounded to nearest: the 8-bit value nearest to a 16-bit one.
constexpr std::uint8_t Round16To8(std::uint32_t value) {
    return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
}

}  // namespace filterhost

#endif  // RIPPLE_HOST_IMAGE_H
