/*
 * Decides whether a picture's size can be held, allocates its planes, and reduces 16-bit pictures
 * to 8 bits. A 16-bit sample is split over two planes of the same layout, the high byte in the
 * main plane and the low byte in a second one, so the same row and index reach both halves. Create
 * runs CheckImageSize before allocating, and its later arithmetic relies on the bounds checked
 * there. Failures carry a reason but no kind, which is left to the calling step.
 */
#include "picture/image.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace filterhost {

// Takes 64-bit sides so that a size can be judged before it is narrowed to the 32 bits Create
// accepts. The order matters: once both sides are known to be positive and within 32 bits, the
// unsigned casts and the product below are exact. A picture of exactly max_pixels passes.
Status CheckImageSize(std::int64_t width, std::int64_t height, const ImageLimits& limits) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0) {
        return Failure{"image size " + size + " has no pixels"};
    }
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (width > kMaxSide || height > kMaxSide) {
        return Failure{"image size " + size + " is beyond what a filter can take (" +
                       std::to_string(kMaxSide) + " a side)"};
    }
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    const std::uint64_t h = static_cast<std::uint64_t>(height);
    const std::uint64_t pixels = w * h;  // < 2^62, cannot wrap
    if (pixels > limits.max_pixels) {
        return Failure{"image size " + size + " is " + std::to_string(pixels) +
                       " pixels, more than the limit of " + std::to_string(limits.max_pixels) +
                       " (--max-pixels)"};
    }
    // The largest buffer the host makes is an RGBA copy for the PNG writer, 4 bytes a pixel; the
    // PixelBuffer24 is at most as large. Both must be addressable and indexable by ptrdiff_t.
    constexpr std::uint64_t kMaxBytes =
        static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    const std::uint64_t stride = PixelBuffer24Stride(w);
    // The limit is divided instead of the sizes being multiplied, so no product can wrap. With a
    // 32-bit ptrdiff_t, a single row may have at most 2147483647 / 4 = 536870911 pixels by the
    // second test.
    if (stride > kMaxBytes / h || w > kMaxBytes / 4 / h) {
        return Failure{"image size " + size + " is too large to address in memory"};
    }
    return {};
}

// The samples and alpha of the returned image are uninitialised, so the caller must write them
// before anything reads them. Any `bits_per_sample` other than 16 gives an image without low
// planes.
Expected<Image> Image::Create(std::int32_t width, std::int32_t height, bool with_alpha,
                              const ImageLimits& limits, int bits_per_sample) {
    if (Status size = CheckImageSize(width, height, limits); !size) {
        return size.failure();
    }
    const bool sixteen = bits_per_sample == 16;
    // A 16-bit RGBA copy for a writer takes 8 bytes a pixel, twice what CheckImageSize allows.
    constexpr std::uint64_t kMaxBytes =
        static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    if (sixteen &&
        static_cast<std::uint64_t>(width) > kMaxBytes / 8 / static_cast<std::uint64_t>(height)) {
        return Failure{"image size " + std::to_string(width) + " x " + std::to_string(height) +
                       " is too large to address in memory at 16 bits a sample"};
    }
    Image image;
    image.width_ = width;
    image.height_ = height;
    image.stride_ =
        static_cast<std::size_t>(PixelBuffer24Stride(static_cast<std::uint64_t>(width)));
    const std::size_t rows = static_cast<std::size_t>(height);
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(width);
    try {
        // Not zero-filled: a decoder that fails early on a file whose header claims a huge
        // picture then touches little of the memory.
        image.pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(image.stride_ * rows);
        // Alpha rows are exactly `width` bytes apart, without the padding that the colour rows may
        // have.
        if (with_alpha) {
            image.alpha_ = std::make_unique_for_overwrite<std::uint8_t[]>(
                static_cast<std::size_t>(width) * rows);
        }
        if (sixteen) {
            image.low_pixels_ =
                std::make_unique_for_overwrite<std::uint8_t[]>(image.stride_ * rows);
            if (with_alpha) {
                image.low_alpha_ = std::make_unique_for_overwrite<std::uint8_t[]>(
                    static_cast<std::size_t>(width) * rows);
            }
        }
    } catch (const std::bad_alloc&) {
        // Planes allocated before the one that failed are freed when `image` goes out of scope.
        return Failure{"not enough memory for a " + std::to_string(width) + " x " +
                       std::to_string(height) + " image"};
    }
    // The padding after each row's samples is cleared here because the buffers were not
    // zero-filled and row_bytes counts only the samples; otherwise those bytes would hold leftover
    // memory.
    if (image.stride_ > row_bytes) {
        for (std::size_t y = 0; y < rows; ++y) {
            std::memset(image.pixels_.get() + image.stride_ * y + row_bytes, 0,
                        image.stride_ - row_bytes);
            if (sixteen) {
                std::memset(image.low_pixels_.get() + image.stride_ * y + row_bytes, 0,
                            image.stride_ - row_bytes);
            }
        }
    }
    return image;
}

// Works in place: each high byte is read into the 16-bit value before the rounded result replaces
// it, so high 0x12 and low 0x34 go to Round16To8 as 0x1234. Only 3 * width bytes of a row are
// touched, which leaves the padding as it was.
void Image::RoundTo8Bits() {
    if (bits_per_sample() != 16) {
        return;
    }
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(width_);
    const std::size_t width = static_cast<std::size_t>(width_);
    for (std::int32_t y = 0; y < height_; ++y) {
        std::uint8_t* high = Row(y);
        const std::uint8_t* low = LowRow(y);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            high[i] = Round16To8(std::uint32_t{high[i]} << 8 | low[i]);
        }
        if (has_alpha()) {
            std::uint8_t* a = AlphaRow(y);
            const std::uint8_t* a_low = LowAlphaRow(y);
            for (std::size_t x = 0; x < width; ++x) {
                a[x] = Round16To8(std::uint32_t{a[x]} << 8 | a_low[x]);
            }
        }
    }
    // Released only after the last row, since each row's rounding reads them.
    low_pixels_.reset();
    low_alpha_.reset();
}

}  // namespace filterhost
