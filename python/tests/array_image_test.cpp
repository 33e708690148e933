// The array path against the module's own Apply and the host's Image: every layout gives the
// pixels a PixelBuffer24 of the same picture gets, the Image holds each sample where
// filterhost's decoders put it, and threads with a filter each share nothing.

#include "array_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "image_filter.h"
#include "platform/module_loader.h"

namespace ripple_python {
namespace {

using filterhost::FilterModule;
using filterhost::FilterPtr;
using filterhost::Image;

// Runs pictures through FilterArray, ImageFromArray and ImageToArray and compares the results
// sample by sample with values the tests work out themselves. Array lays out a Case's picture in
// memory and fills it from SampleAt. SourceIndex asks the filter's own Apply which source pixel
// lands at each position, so the sample expected at a destination is SampleAt of that source
// pixel. The parameterised tests do this for the rows of kCases, while the plain tests cover
// layout checks and filters running at the same time. Filters all come from NewFilter, whose
// module is loaded once per process.
FilterPtr NewFilter() {
    // The static is set up on the first call, and the language guarantees a single initialisation
    // even when several threads arrive together.
    static const FilterModule module = *FilterModule::Load(RIPPLE_MODULE_PATH);
    return std::move(*module.CreateFilter());
}

// Samples that name their pixel and channel, so a moved sample says where it came from.
std::uint16_t SampleAt(std::int64_t x, std::int64_t y, std::int64_t c) {
    // The int64_t operands keep the product in 64 bits, and the shift comes after the
    // multiplication. Pixel x 1, y 0, channel 0 gives 7 * 2654435761 >> 7 = 145164455, whose low
    // 16 bits are 2215 (0x08A7), so an 8-bit array stores 0xA7.
    return static_cast<std::uint16_t>((y * 131 + x * 7 + c * 40503) * 2654435761u >> 7);
}

// The source pixel each destination pixel of a W x H warp takes, from the module itself.
std::vector<std::int64_t> SourceIndex(std::int32_t width, std::int32_t height) {
    // Rows are addressed by the stride and not by 3 * width, because a buffer's rows may be longer
    // than their pixels.
    const auto stride = static_cast<std::size_t>(PixelBuffer24Stride(width));
    std::vector<std::uint8_t> in(stride * static_cast<std::size_t>(height));
    std::vector<std::uint8_t> out(in.size());
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t index = static_cast<std::uint32_t>(y * width + x);
            // The pixel's three bytes carry its own number in place of a colour. That works for
            // numbers below 2^24, and the largest case, 255 x 129, goes up to 32894. On a
            // little-endian host the three bytes copied are the low ones.
            std::memcpy(&in[y * stride + 3 * static_cast<std::size_t>(x)], &index, 3);
        }
    }
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value;
    // after a failure the loop below still reads whatever out holds.
    EXPECT_EQ(NewFilter()->Apply(width, height, in.data(), out.data(), 0), 1);
    std::vector<std::int64_t> from(static_cast<std::size_t>(width) * height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Cleared first, because the copy fills only three of its four bytes.
            std::uint32_t index = 0;
            std::memcpy(&index, &out[y * stride + 3 * static_cast<std::size_t>(x)], 3);
            from[static_cast<std::size_t>(y) * width + x] = index;
        }
    }
    return from;
}

// Array turns these values into strides and a byte order; big_endian makes a difference only with
// 2-byte samples.
struct Case {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    int channels;
    int sample_bytes;
    bool transposed;  // pixels of a row far apart, rows adjacent: a view's strides
    bool big_endian = false;
};

// Each name becomes part of a test's name, so it must be unique and made of letters, digits and
// underscores. The rows cover 1 to 4 channels at both sample sizes.
const Case kCases[] = {
    {"rgb8", 101, 61, 3, 1, false},
    {"rgb8_rows_of_the_filter", 100, 60, 3, 1, false},
    {"rgba8", 100, 100, 4, 1, false},
    {"grey8", 64, 7, 1, 1, false},
    {"grey_alpha8", 33, 21, 2, 1, false},
    {"rgb16", 101, 61, 3, 2, false},
    {"rgba16", 40, 50, 4, 2, false},
    {"grey16", 255, 129, 1, 2, false},
    {"grey_alpha16", 21, 33, 2, 2, false},
    {"rgba16_big_endian", 40, 50, 4, 2, false, true},
    {"grey16_big_endian", 33, 21, 1, 2, false, true},
    {"rgb8_transposed", 61, 101, 3, 1, true},
    {"rgba16_transposed", 50, 40, 4, 2, true},
    {"one_pixel", 1, 1, 3, 1, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace; without
// it a failure would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A C-ordered array of the case's picture (or its transposed view), its samples SampleAt's.
struct Array {
    ArrayLayout layout;
    std::vector<std::uint8_t> bytes;

    explicit Array(const Case& c) {
        const std::int64_t sample = c.sample_bytes;
        const std::int64_t pixel = c.channels * sample;
        // The two zeros are the row and pixel strides, set below once the orientation is known.
        // The last value is the channel stride: a pixel's channels are adjacent in either
        // orientation.
        layout = {c.height, c.width, c.channels, sample, 0, 0, sample};
        // The offset of a sample's more significant byte: 1 for little-endian 16-bit samples, 0
        // for big-endian ones and for single bytes, where 1 would lie outside the sample.
        layout.high_byte = sample == 2 && !c.big_endian ? 1 : 0;
        if (c.transposed) {
            // For rgb8_transposed, 61 x 101 with 3-byte pixels, the next row starts 3 bytes on and
            // the next pixel of a row 303 bytes on.
            layout.row_stride = pixel;
            layout.pixel_stride = pixel * c.height;
        } else {
            layout.pixel_stride = pixel;
            layout.row_stride = pixel * c.width;
        }
        // Either orientation fills this size without gaps. The pattern makes samples that were
        // never written stand out, where a zero could pass for the true sample of pixel 0, channel
        // 0, which is 0.
        bytes.assign(static_cast<std::size_t>(pixel) * c.width * c.height, 0xA5);
    }

    // Coordinates must lie inside the picture, as the vector's operator[] makes no range check.
    std::uint8_t* At(std::int64_t x, std::int64_t y, std::int64_t channel) {
        return &bytes[static_cast<std::size_t>(y * layout.row_stride + x * layout.pixel_stride +
                                               channel * layout.channel_stride)];
    }
    std::uint16_t Get(std::int64_t x, std::int64_t y, std::int64_t channel) {
        const std::uint8_t* at = At(x, y, channel);
        if (layout.sample_bytes == 1) {
            return at[0];
        }
        // As high_byte is 0 or 1, 1 - high_byte is the other byte: bytes 34 12 with high_byte 1
        // read as 0x1234.
        return static_cast<std::uint16_t>(at[layout.high_byte] << 8 | at[1 - layout.high_byte]);
    }
    void Set(std::int64_t x, std::int64_t y, std::int64_t channel, std::uint16_t value) {
        std::uint8_t* at = At(x, y, channel);
        if (layout.sample_bytes == 1) {
            // Only the low byte of the value is kept, which is why expected values are cut with
            // Mask before they are compared.
            at[0] = static_cast<std::uint8_t>(value);
        } else {
            at[layout.high_byte] = static_cast<std::uint8_t>(value >> 8);
            at[1 - layout.high_byte] = static_cast<std::uint8_t>(value);
        }
    }
    void Fill() {
        for (std::int64_t y = 0; y < layout.height; ++y) {
            for (std::int64_t x = 0; x < layout.width; ++x) {
                for (std::int64_t ch = 0; ch < layout.channels; ++ch) {
                    Set(x, y, ch, SampleAt(x, y, ch));
                }
            }
        }
    }
    std::uint16_t Mask() const { return layout.sample_bytes == 1 ? 0xFF : 0xFFFF; }
};

class ArrayImage : public testing::TestWithParam<Case> {};

TEST_P(ArrayImage, EverySampleMovesWithItsPixel) {
    const Case& c = GetParam();
    Array source(c);
    source.Fill();
    Array destination(c);
    ASSERT_TRUE(FilterArray(*NewFilter(), source.layout, source.bytes.data(), destination.layout,
                            destination.bytes.data()));

    // The mapping comes from another filter driven through Apply directly, so the expected values
    // do not depend on how FilterArray handles strides or sample sizes.
    const std::vector<std::int64_t> from = SourceIndex(c.width, c.height);
    for (std::int64_t y = 0; y < c.height; ++y) {
        for (std::int64_t x = 0; x < c.width; ++x) {
            const std::int64_t index = from[static_cast<std::size_t>(y * c.width + x)];
            for (std::int64_t ch = 0; ch < c.channels; ++ch) {
                // The pixel number splits into x by remainder and y by division: with width 101,
                // number 205 is x 3, y 2.
                const std::uint16_t want = static_cast<std::uint16_t>(
                    SampleAt(index % c.width, index / c.width, ch) & source.Mask());
                ASSERT_EQ(destination.Get(x, y, ch), want)
                    << "at x " << x << ", y " << y << ", channel " << ch;
            }
        }
    }
}

// What FilterImage is handed: the picture a decoder of the same file would make.
TEST_P(ArrayImage, ImageHoldsEachSampleAsADecoderWould) {
    const Case& c = GetParam();
    Array source(c);
    source.Fill();
    filterhost::Expected<Image> image = ImageFromArray(source.layout, source.bytes.data());
    ASSERT_TRUE(image) << image.reason();
    const bool grey = c.channels <= 2;
    const bool alpha = c.channels == 2 || c.channels == 4;
    const bool sixteen = c.sample_bytes == 2;
    EXPECT_EQ(image->is_grey(), grey);
    EXPECT_EQ(image->has_alpha(), alpha);
    EXPECT_EQ(image->bits_per_sample(), sixteen ? 16 : 8);
    for (std::int32_t y = 0; y < c.height; ++y) {
        for (std::int32_t x = 0; x < c.width; ++x) {
            for (int rgb = 0; rgb < 3; ++rgb) {
                // A grey picture's single value is expected in all three colour bytes, so each is
                // compared with channel 0.
                const std::uint16_t want = source.Get(x, y, grey ? 0 : rgb);
                const std::size_t at = 3 * static_cast<std::size_t>(x) + rgb;
                // A 16-bit sample is split over two rows at the same position: 0x1234 has 0x12 in
                // Row and 0x34 in LowRow. The low rows are read only for 16-bit images.
                const std::uint16_t got =
                    sixteen
                        ? static_cast<std::uint16_t>(image->Row(y)[at] << 8 | image->LowRow(y)[at])
                        : image->Row(y)[at];
                ASSERT_EQ(got, want) << "at x " << x << ", y " << y << ", colour " << rgb;
            }
            if (alpha) {
                // Alpha is the last channel: index 1 of 2 or index 3 of 4.
                const std::uint16_t want = source.Get(x, y, c.channels - 1);
                const std::uint16_t got =
                    sixteen ? static_cast<std::uint16_t>(image->AlphaRow(y)[x] << 8 |
                                                         image->LowAlphaRow(y)[x])
                            : image->AlphaRow(y)[x];
                ASSERT_EQ(got, want) << "alpha at x " << x << ", y " << y;
            }
        }
    }
    // Back out, into an array of the other byte order and strides: the same samples.
    Case other = c;
    other.transposed = !c.transposed;
    // With 8-bit samples this changes nothing in the layout, so those cases test the strides
    // alone.
    other.big_endian = !c.big_endian;
    Array back(other);
    ImageToArray(*image, back.layout, back.bytes.data());
    for (std::int64_t y = 0; y < c.height; ++y) {
        for (std::int64_t x = 0; x < c.width; ++x) {
            for (std::int64_t ch = 0; ch < c.channels; ++ch) {
                ASSERT_EQ(back.Get(x, y, ch), source.Get(x, y, ch))
                    << "at x " << x << ", y " << y << ", channel " << ch;
            }
        }
    }
}

// The source is copied whole before the destination is written, so one buffer may be both.
TEST_P(ArrayImage, InPlaceEqualsApart) {
    const Case& c = GetParam();
    Array picture(c);
    picture.Fill();
    Array apart(c);
    ASSERT_TRUE(FilterArray(*NewFilter(), picture.layout, picture.bytes.data(), apart.layout,
                            apart.bytes.data()));
    // Runs second because it overwrites picture, which the separate run above needs intact.
    ASSERT_TRUE(FilterArray(*NewFilter(), picture.layout, picture.bytes.data(), picture.layout,
                            picture.bytes.data()));
    for (std::size_t i = 0; i < apart.bytes.size(); ++i) {
        ASSERT_EQ(picture.bytes[i], apart.bytes[i]) << "at byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ArrayImage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(ArrayImageChecks, RefusesWhatNoArrayOfPicturesIs) {
    const ArrayLayout five_channels{2, 2, 5, 1, 10, 5, 1};
    EXPECT_EQ(CheckArrayLayout(five_channels).reason(), "expected 1 to 4 channels, got 5");
    const ArrayLayout wide_samples{2, 2, 3, 4, 24, 12, 4};
    EXPECT_EQ(CheckArrayLayout(wide_samples).reason(), "expected samples of 1 or 2 bytes, got 4");
    // A 1-byte sample has only byte 0, so a high_byte of 1 points past it.
    const ArrayLayout high_byte_outside{2, 2, 3, 1, 6, 3, 1, 1};
    EXPECT_EQ(CheckArrayLayout(high_byte_outside).reason(),
              "expected the high byte within the sample, got byte 1");
    const ArrayLayout negative{-1, 2, 3, 1, 6, 3, 1};
    EXPECT_EQ(CheckArrayLayout(negative).reason(), "expected sides of 0 or more");
    // 2^31 is one more than the largest int32_t, the type in which these tests give Apply its
    // width.
    const ArrayLayout too_wide{1, std::int64_t{1} << 31, 3, 1, 0, 3, 1};
    EXPECT_FALSE(CheckArrayLayout(too_wide));
    const ArrayLayout empty{0, 5, 3, 1, 15, 3, 1};
    // With no rows there is no sample to read or write, so null pointers have to be accepted.
    EXPECT_TRUE(FilterArray(*NewFilter(), empty, nullptr, empty, nullptr));
    const ArrayLayout other_size{5, 5, 3, 1, 15, 3, 1};
    // The 5 x 5 destination is null as well, so the refusal has to come before any write.
    EXPECT_EQ(FilterArray(*NewFilter(), empty, nullptr, other_size, nullptr).reason(),
              "the destination's sizes differ from the source's");
}

// Threads with a filter each, at once, as Python threads run with the GIL released; under
// ThreadSanitizer any shared state would show.
TEST(ArrayImageThreads, FiltersOfTheirOwnGiveEqualPictures) {
    constexpr std::int64_t kWidth = 320;
    constexpr std::int64_t kHeight = 240;
    const ArrayLayout layout{kHeight, kWidth, 4, 2, kWidth * 8, 8, 2, 1};
    std::vector<std::uint8_t> source(static_cast<std::size_t>(kWidth * kHeight * 8));
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    }
    constexpr int kThreads = 6;
    // All results are sized before the threads start, so each thread writes to its own vector and
    // none is reallocated meanwhile.
    std::vector<std::vector<std::uint8_t>> results(kThreads,
                                                   std::vector<std::uint8_t>(source.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads run; the locals taken
        // by reference outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            FilterPtr filter = NewFilter();
            // Each round overwrites the last, so the picture compared at the end comes from a
            // filter already used twice.
            for (int round = 0; round < 3; ++round) {
                EXPECT_TRUE(FilterArray(*filter, layout, source.data(), layout,
                                        results[static_cast<std::size_t>(t)].data()));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_TRUE(results[static_cast<std::size_t>(t)] == results[0]) << "thread " << t;
    }
}

}  // namespace
}  // namespace ripple_python
