// A buffer past 2 GiB: 20000 x 36000 pixels, 60000-byte rows, 2.16e9 bytes an image. Byte
// offsets of the lower rows no longer fit in 32 bits. Needs about 6.5 GB of memory (source and
// two destinations); labelled bigmem so small machines can leave it out (ctest -LE bigmem).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "apply.h"
#include "apply_scalar.h"
#include "pixel_buffer.h"

namespace ripple {
namespace {

constexpr std::int32_t kWidth = 20000;
constexpr std::int32_t kHeight = 36000;

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

Buffer Allocate(std::uint64_t bytes) {
    return Buffer(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes))));
}

// x in 15 bits and y modulo 512 in 9: with displacements of at most 30 pixels, enough to tell
// which source pixel a destination pixel came from.
void Encode(std::uint8_t* p, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t value = x | ((y & 511u) << 15);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
}

struct Source {
    std::int64_t x;
    std::int64_t y;
};

Source Decode(const std::uint8_t* p, std::int64_t near_y) {
    const std::uint32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
    const std::int64_t y_low = value >> 15;
    std::int64_t y = near_y - ((near_y - y_low) & 511);
    if (near_y - y > 255) {
        y += 512;
    }
    return {value & 0x7FFF, y};
}

TEST(BigImage, BufferPastTwoGibibytes) {
    const std::uint64_t stride = RowStride(kWidth);
    const std::uint64_t bytes = BufferBytes(kWidth, kHeight);
    ASSERT_GT(bytes, std::uint64_t{1} << 31);
    Buffer source = Allocate(bytes);
    Buffer reference = Allocate(bytes);
    Buffer fast = Allocate(bytes);
    ASSERT_TRUE(source && reference && fast) << "needs 3 x " << bytes << " bytes";
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            Encode(source.get() + stride * y + 3 * x, x, y);
        }
    }
    ASSERT_EQ(ApplyScalar(kWidth, kHeight, source.get(), reference.get()), 1);
    ASSERT_EQ(ApplyRipple(kWidth, kHeight, source.get(), fast.get()), 1);

    const std::int64_t cx = kWidth / 2;
    const std::int64_t cy = kHeight / 2;
    std::uint64_t moved = 0;
    for (std::int64_t y = 0; y < kHeight; y += 7) {
        for (std::int64_t x = 0; x < kWidth; x += 3) {
            const std::uint8_t* got = reference.get() + stride * y + 3 * x;
            const Source from = Decode(got, y);
            const std::int64_t ox = from.x - x;
            const std::int64_t oy = from.y - y;
            ASSERT_LE(ox * ox + oy * oy, 31 * 31)
                << "pixel (" << x << ", " << y << ") from (" << from.x << ", " << from.y << ")";
            moved += (ox != 0 || oy != 0);
            // The mirror pixel through the centre moves the opposite way, unless one of the two
            // would read outside the image and is copied instead.
            const std::int64_t mx = 2 * cx - x;
            const std::int64_t my = 2 * cy - y;
            if (mx < kWidth && my < kHeight) {
                const Source mirror = Decode(reference.get() + stride * my + 3 * mx, my);
                const std::int64_t mox = mirror.x - mx;
                const std::int64_t moy = mirror.y - my;
                const bool opposite = mox == -ox && moy == -oy;
                const bool one_copied = (ox == 0 && oy == 0) || (mox == 0 && moy == 0);
                ASSERT_TRUE(opposite || one_copied)
                    << "pixel (" << x << ", " << y << ") moved (" << ox << ", " << oy
                    << "), its mirror (" << mx << ", " << my << ") moved (" << mox << ", " << moy
                    << ")";
            }
        }
    }
    EXPECT_GT(moved, 1000000u);
    for (std::uint64_t i = 0; i < bytes; ++i) {
        if (fast.get()[i] != reference.get()[i]) {
            FAIL() << "dispatch path differs at byte " << i << " (row " << i / stride
                   << "): " << int{fast.get()[i]} << " vs scalar " << int{reference.get()[i]};
        }
    }
}

}  // namespace
}  // namespace ripple
