// Test images in PixelBuffer24 layout, and pixels that name where they came from.

#ifndef RIPPLE_TESTS_TEST_IMAGE_H
#define RIPPLE_TESTS_TEST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel_buffer.h"

namespace ripple::test {

struct Point {
    std::int64_t x;
    std::int64_t y;
    bool operator==(const Point&) const = default;
};

class TestImage {
  public:
    TestImage(std::int32_t width, std::int32_t height, std::uint8_t fill = 0)
        : width_(width),
          height_(height),
          stride_(RowStride(width)),
          bytes_(static_cast<std::size_t>(BufferBytes(width, height)), fill) {}

    // Each pixel holds its own index y * W + x (24 bits, little end first), so a destination
    // pixel tells which source pixel it was copied from; tail bytes hold `tail`.
    static TestImage Coordinates(std::int32_t width, std::int32_t height,
                                 std::uint8_t tail = 0xA5) {
        TestImage image(width, height, tail);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint32_t index = static_cast<std::uint32_t>(
                    static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width) +
                    static_cast<std::uint64_t>(x));
                std::uint8_t* p = image.Pixel(x, y);
                p[0] = static_cast<std::uint8_t>(index);
                p[1] = static_cast<std::uint8_t>(index >> 8);
                p[2] = static_cast<std::uint8_t>(index >> 16);
            }
        }
        return image;
    }

    // The source pixel a Coordinates() pixel names (exact while W * H < 2^24).
    Point SourceOf(std::int32_t x, std::int32_t y) const {
        const std::uint8_t* p = Pixel(x, y);
        const std::uint32_t index = p[0] | (p[1] << 8) | (p[2] << 16);
        return {index % static_cast<std::uint32_t>(width_),
                index / static_cast<std::uint32_t>(width_)};
    }

    std::uint8_t* Pixel(std::int64_t x, std::int64_t y) {
        return bytes_.data() + stride_ * static_cast<std::uint64_t>(y) +
               3 * static_cast<std::uint64_t>(x);
    }
    const std::uint8_t* Pixel(std::int64_t x, std::int64_t y) const {
        return bytes_.data() + stride_ * static_cast<std::uint64_t>(y) +
               3 * static_cast<std::uint64_t>(x);
    }

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::uint64_t stride() const { return stride_; }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::int32_t width_;
    std::int32_t height_;
    std::uint64_t stride_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace ripple::test

#endif  // RIPPLE_TESTS_TEST_IMAGE_H
