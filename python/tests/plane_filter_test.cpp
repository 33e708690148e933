// The array path against the module's own Apply: every layout gives the pixels a PixelBuffer24
// of the same picture gets, and threads with a filter each share nothing.

#include "plane_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "image_filter.h"
#include "platform/module_loader.h"

namespace ripple_python {
namespace {

using filterhost::FilterModule;
using filterhost::FilterPtr;

// Compares FilterPlanes with the module's own Apply for arrays of 1 to 4 channels, with 8-bit and
// 16-bit samples and with plain and transposed strides. The layout test fills a source from
// SampleAt, filters it into a second array, and looks up in SourceIndex which source pixel each
// destination pixel should hold. SourceIndex learns that by sending numbered pixels through Apply,
// so the mapping is never written down here. The remaining tests cover layout checks and filters
// running on several threads at once.
FilterPtr NewFilter() {
    // Loaded on the first call only; initialisation of a local static is thread-safe, which the
    // threaded test needs because its threads call this function at the same time.
    static const FilterModule module = *FilterModule::Load(RIPPLE_MODULE_PATH);
    return std::move(*module.CreateFilter());
}

// Samples that name their pixel and channel, so a moved sample says where it came from.
std::uint16_t SampleAt(std::int64_t x, std::int64_t y, std::int64_t c) {
    // The sum is an int64_t, so the multiplication is done in 64 bits before the shift, and the
    // cast keeps the low 16 bits of the result.
    return static_cast<std::uint16_t>((y * 131 + x * 7 + c * 40503) * 2654435761u >> 7);
}

// The source pixel each destination pixel of a W x H warp takes, from the module itself.
std::vector<std::int64_t> SourceIndex(std::int32_t width, std::int32_t height) {
    const auto stride = static_cast<std::size_t>(PixelBuffer24Stride(width));
    std::vector<std::uint8_t> in(stride * static_cast<std::size_t>(height));
    std::vector<std::uint8_t> out(in.size());
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t index = static_cast<std::uint32_t>(y * width + x);
            // Writes the pixel's number where its colour would be. Three bytes are enough below
            // 2^24, and the largest case, 255 x 129, has 32895 pixels.
            std::memcpy(&in[y * stride + 3 * static_cast<std::size_t>(x)], &index, 3);
        }
    }
    EXPECT_EQ(NewFilter()->Apply(width, height, in.data(), out.data(), 0), 1);
    std::vector<std::int64_t> from(static_cast<std::size_t>(width) * height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // The copy leaves the fourth byte alone, so it has to start at zero.
            std::uint32_t index = 0;
            std::memcpy(&index, &out[y * stride + 3 * static_cast<std::size_t>(x)], 3);
            from[static_cast<std::size_t>(y) * width + x] = index;
        }
    }
    return from;
}

struct Case {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    int channels;
    int sample_bytes;
    bool transposed;  // pixels of a row far apart, rows adjacent: a view's strides
};

const Case kCases[] = {
    {"rgb8", 101, 61, 3, 1, false},           {"rgb8_rows_of_the_filter", 100, 60, 3, 1, false},
    {"rgba8", 100, 100, 4, 1, false},         {"grey8", 64, 7, 1, 1, false},
    {"grey_alpha8", 33, 21, 2, 1, false},     {"rgb16", 101, 61, 3, 2, false},
    {"rgba16", 40, 50, 4, 2, false},          {"grey16", 255, 129, 1, 2, false},
    {"rgb8_transposed", 61, 101, 3, 1, true}, {"rgba16_transposed", 50, 40, 4, 2, true},
    {"one_pixel", 1, 1, 3, 1, false},
};

// Must stay in the namespace of Case, where GoogleTest looks it up to print the parameter by name
// instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PlaneFilter : public testing::TestWithParam<Case> {};

TEST_P(PlaneFilter, EverySampleMovesWithItsPixel) {
    const Case& c = GetParam();
    const std::int64_t sample = c.sample_bytes;
    const std::int64_t pixel = c.channels * sample;
    // The zeros hold the places of the row and pixel strides, which the branch below sets.
    PlaneLayout layout{c.height, c.width, c.channels, sample, 0, 0, sample};
    if (c.transposed) {
        layout.row_stride = pixel;
        // One step along a row passes a whole column: for rgba16_transposed, 8-byte pixels and
        // height 40, that is 320 bytes, while the next row is 8 bytes on.
        layout.pixel_stride = pixel * c.height;
    } else {
        layout.pixel_stride = pixel;
        layout.row_stride = pixel * c.width;
    }
    const std::size_t bytes = static_cast<std::size_t>(pixel) * c.width * c.height;
    std::vector<std::uint8_t> source(bytes);
    // Serves source and destination alike, since both use the same layout; x, y and ch must lie
    // inside the picture.
    auto at = [&](std::vector<std::uint8_t>& buffer, std::int64_t x, std::int64_t y,
                  std::int64_t ch) {
        return &buffer[static_cast<std::size_t>(y * layout.row_stride + x * layout.pixel_stride +
                                                ch * layout.channel_stride)];
    };
    for (std::int64_t y = 0; y < c.height; ++y) {
        for (std::int64_t x = 0; x < c.width; ++x) {
            for (std::int64_t ch = 0; ch < c.channels; ++ch) {
                const std::uint16_t value = SampleAt(x, y, ch);
                // Samples are stored in the host's byte order. With 1-byte samples only the first
                // byte of value is copied, its low byte on a little-endian host, which matches the
                // 0xFF mask below.
                std::memcpy(at(source, x, y, ch), &value, static_cast<std::size_t>(sample));
            }
        }
    }
    // The fill pattern differs from the zero sample at pixel 0, channel 0, so even the one_pixel
    // case notices a destination left unwritten.
    std::vector<std::uint8_t> destination(bytes, 0xA5);
    ASSERT_TRUE(FilterPlanes(*NewFilter(), layout, source.data(), layout, destination.data()));

    const std::vector<std::int64_t> from = SourceIndex(c.width, c.height);
    for (std::int64_t y = 0; y < c.height; ++y) {
        for (std::int64_t x = 0; x < c.width; ++x) {
            const std::int64_t index = from[static_cast<std::size_t>(y * c.width + x)];
            for (std::int64_t ch = 0; ch < c.channels; ++ch) {
                // Starts at zero so that a 1-byte sample leaves the upper byte clear for the
                // comparison.
                std::uint16_t got = 0;
                std::memcpy(&got, at(destination, x, y, ch), static_cast<std::size_t>(sample));
                // For width 40, index 85 means source x 5, y 2.
                const std::uint16_t want = static_cast<std::uint16_t>(
                    SampleAt(index % c.width, index / c.width, ch) & (sample == 1 ? 0xFF : 0xFFFF));
                ASSERT_EQ(got, want) << "at x " << x << ", y " << y << ", channel " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlaneFilter, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(PlaneFilterChecks, RefusesWhatNoArrayOfPicturesIs) {
    const PlaneLayout five_channels{2, 2, 5, 1, 10, 5, 1};
    EXPECT_EQ(CheckPlaneLayout(five_channels).reason(), "expected 1 to 4 channels, got 5");
    const PlaneLayout wide_samples{2, 2, 3, 4, 24, 12, 4};
    EXPECT_EQ(CheckPlaneLayout(wide_samples).reason(), "expected samples of 1 or 2 bytes, got 4");
    // The width 2^31 does not fit the int32_t that Apply is given in these tests.
    const PlaneLayout too_wide{1, std::int64_t{1} << 31, 3, 1, 0, 3, 1};
    EXPECT_FALSE(CheckPlaneLayout(too_wide));
    const PlaneLayout empty{0, 5, 3, 1, 15, 3, 1};
    // A picture of no rows has nothing to read or write, so null buffers must succeed.
    EXPECT_TRUE(FilterPlanes(*NewFilter(), empty, nullptr, empty, nullptr));
}

// Threads with a filter each, at once, as Python threads run with the GIL released; under
// ThreadSanitizer any shared state would show.
TEST(PlaneFilterThreads, FiltersOfTheirOwnGiveEqualPictures) {
    constexpr std::int64_t kWidth = 320;
    constexpr std::int64_t kHeight = 240;
    // Four channels of 2 bytes make 8-byte pixels, so a row takes 320 * 8 = 2560 bytes.
    const PlaneLayout layout{kHeight, kWidth, 4, 2, kWidth * 8, 8, 2};
    std::vector<std::uint8_t> source(static_cast<std::size_t>(kWidth * kHeight * 8));
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    }
    constexpr int kThreads = 6;
    // Sized before any thread starts, so the threads write to separate vectors that never move.
    std::vector<std::vector<std::uint8_t>> results(kThreads,
                                                   std::vector<std::uint8_t>(source.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the other locals are shared by
        // reference and stay alive until the joins below.
        threads.emplace_back([&, t] {
            FilterPtr filter = NewFilter();
            // Reusing the filter would bring out state left over from an earlier round, since the
            // last round's picture is the one compared.
            for (int round = 0; round < 3; ++round) {
                EXPECT_TRUE(FilterPlanes(*filter, layout, source.data(), layout,
                                         results[static_cast<std::size_t>(t)].data()));
            }
        });
    }
    for (std::thread& thread : threads) {
        // The results may be read only after every thread has finished writing.
        thread.join();
    }
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_TRUE(results[static_cast<std::size_t>(t)] == results[0]) << "thread " << t;
    }
}

}  // namespace
}  // namespace ripple_python
