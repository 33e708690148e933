// The reference warp: worked examples, edges, tail bytes, in-place calls and sizes past the
// 32-bit limits.

#include "apply_scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "test_image.h"

namespace ripple::test {
namespace {

// The casts match %lld whatever type the 64-bit coordinates are built on. Two 20-character numbers
// with the punctuation and terminator take 45 bytes, so the 64-byte buffer never truncates.
std::string Describe(const Point& p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%lld, %lld)", static_cast<long long>(p.x),
                  static_cast<long long>(p.y));
    return text;
}

// Filling the destination with 0x5A first lets a test recognise bytes the warp did not write, and
// the row-tail test relies on that value. The result is checked with EXPECT because the fatal
// ASSERT macros only compile in functions returning void.
TestImage Warp(const TestImage& source) {
    TestImage destination(source.width(), source.height(), 0x5A);
    EXPECT_EQ(ApplyScalar(source.width(), source.height(), source.data(), destination.data()), 1);
    return destination;
}

// `pixel` is a position in the destination and `receives` the source position whose colour must
// arrive there, so the mapping is stated backwards, from output to input.
struct WorkedExample {
    std::int32_t width, height;
    Point pixel;
    Point receives;
};

// "100x100_pixel_49_50": test names and messages show the case, not its bytes.
std::string Name(const WorkedExample& e) {
    // GoogleTest accepts only letters, digits and underscores here and needs unique names, so two
    // examples with the same size and pixel would clash even if `receives` differed.
    return std::to_string(e.width) + "x" + std::to_string(e.height) + "_pixel_" +
           std::to_string(e.pixel.x) + "_" + std::to_string(e.pixel.y);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WorkedExample.
void PrintTo(const WorkedExample& e, std::ostream* os) { *os << Name(e); }

class WorkedExampleTest : public testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExampleTest, PixelReceivesTheGivenSource) {
    const WorkedExample& e = GetParam();
    const TestImage destination = Warp(TestImage::Coordinates(e.width, e.height));
    // The source image stores each pixel's own coordinates as its colour, so decoding a
    // destination pixel tells where it was read from.
    const Point got = destination.SourceOf(static_cast<std::int32_t>(e.pixel.x),
                                           static_cast<std::int32_t>(e.pixel.y));
    EXPECT_EQ(got, e.receives) << e.width << "x" << e.height << " pixel " << Describe(e.pixel)
                               << " received " << Describe(got) << ", expected "
                               << Describe(e.receives);
}

// In the first example dx = 1 and r2 = 1/2500, so t = 1 - r2 = 0.9996 and 30 * sin(50 t) * sqrt(t)
// is about -8.45, which rounds to -8: column 49 reads column 41. For (10, 50), t = 0.36 gives
// about -13.5, rounded to -14; column -4 does not exist, so the pixel keeps its own colour.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkedExampleTest,
    testing::Values(
        WorkedExample{100, 100, {49, 50}, {41, 50}}, WorkedExample{100, 100, {40, 50}, {17, 50}},
        WorkedExample{100, 100, {30, 50}, {5, 50}}, WorkedExample{100, 100, {45, 45}, {25, 25}},
        WorkedExample{100, 100, {60, 52}, {81, 56}},
        WorkedExample{100, 100, {10, 50}, {10, 50}},  // would read column -4
        WorkedExample{100, 100, {0, 50}, {0, 50}},    // r2 = 1
        WorkedExample{100, 100, {50, 0}, {50, 0}},    // r2 = 1
        WorkedExample{100, 100, {0, 0}, {0, 0}},      // r2 = 2
        WorkedExample{100, 100, {50, 50}, {50, 50}},  // centre
        WorkedExample{101, 61, {20, 30}, {33, 30}}, WorkedExample{101, 61, {50, 10}, {50, 21}},
        WorkedExample{101, 61, {50, 30}, {50, 30}},     // centre
        WorkedExample{101, 61, {100, 60}, {100, 60}}),  // corner
    [](const testing::TestParamInfo<WorkedExample>& info) { return Name(info.param); });

// Pixels that must come out unchanged: the centre, the corners and everything outside the
// ellipse; everything else moves by at most 30 pixels along the line through the centre.
class GeometryTest : public testing::TestWithParam<std::pair<std::int32_t, std::int32_t>> {};

TEST_P(GeometryTest, OutsideUnchangedInsideMovesTowardsOrAwayFromCentre) {
    const auto [width, height] = GetParam();
    const TestImage destination = Warp(TestImage::Coordinates(width, height));
    // Integer halves put the centre of an even size right of the middle: at width 100, dx runs
    // from 50 down to -49.
    const std::int64_t cx = width / 2;
    const std::int64_t cy = height / 2;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const Point got = destination.SourceOf(x, y);
            const std::int64_t dx = cx - x;
            const std::int64_t dy = cy - y;
            const double r2 = static_cast<double>(dx * dx) / static_cast<double>(cx * cx) +
                              static_cast<double>(dy * dy) / static_cast<double>(cy * cy);
            // The margin leaves pixels on the ellipse, where rounding may decide either way, to
            // the looser checks below, which an unmoved pixel also passes.
            const bool clearly_outside = !(r2 <= 1.0 + 1e-6);
            if (clearly_outside || (dx == 0 && dy == 0)) {
                ASSERT_EQ(got, (Point{x, y})) << "pixel " << Describe({x, y}) << " of " << width
                                              << "x" << height << " received " << Describe(got);
                continue;
            }
            const std::int64_t ox = got.x - x;
            const std::int64_t oy = got.y - y;
            // Along (dx, dy): the cross product is within rounding of the offset's two halves.
            const double cross = static_cast<double>(ox * dy - oy * dx);
            // Each offset component is rounded by at most 0.5, which bounds the cross product by
            // half of |dx| + |dy|. For pixel (60, 52) of 100x100, (dx, dy) = (-10, -2) and the
            // offset is (21, 4), so the cross product is -42 + 40 = -2 against a slack of 6.
            const double slack = 0.5 * (std::abs(dx) + std::abs(dy)) + 1e-9;
            ASSERT_LE(std::abs(cross), slack) << "pixel " << Describe({x, y}) << " received "
                                              << Describe(got) << ", not along the radius";
            // Rounding both axes adds at most about 0.71 to the amplitude of 30, so 31 is a bound
            // that correct results cannot cross.
            ASSERT_LE(ox * ox + oy * oy, 31 * 31)
                << "pixel " << Describe({x, y}) << " received " << Describe(got);
        }
    }
}

// Every size here is at least 2 each way, which keeps cx and cy nonzero for the divisions in the
// test; thinner images have their own test.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GeometryTest,
    testing::Values(std::pair{100, 100}, std::pair{101, 61}, std::pair{2, 2}, std::pair{3, 5},
                    std::pair{64, 7}, std::pair{7, 64}, std::pair{255, 129}),
    [](const testing::TestParamInfo<std::pair<std::int32_t, std::int32_t>>& info) {
        return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
    });

TEST(ApplyScalar, EmptyImagesWriteNothingAndSucceed) {
    std::vector<std::uint8_t> source(64, 0x11);
    std::vector<std::uint8_t> destination(64, 0xEE);
    for (const auto& [width, height] :
         {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 5}, std::pair{5, -1},
          std::pair{INT32_MIN, INT32_MIN}}) {
        EXPECT_EQ(ApplyScalar(width, height, source.data(), destination.data()), 1)
            << width << "x" << height;
        // Null buffers must still succeed here, so the size has to be judged before the pointers.
        EXPECT_EQ(ApplyScalar(width, height, nullptr, nullptr), 1) << width << "x" << height;
        EXPECT_EQ(destination, std::vector<std::uint8_t>(64, 0xEE)) << width << "x" << height;
    }
}

TEST(ApplyScalar, NullBufferForARealImageFailsAndWritesNothing) {
    TestImage image = TestImage::Coordinates(10, 10);
    const std::vector<std::uint8_t> before = image.bytes();
    // The image serves first as destination and then as source, so the single comparison at the
    // end covers both calls.
    EXPECT_EQ(ApplyScalar(10, 10, nullptr, image.data()), 0);
    EXPECT_EQ(ApplyScalar(10, 10, image.data(), nullptr), 0);
    EXPECT_EQ(image.bytes(), before);
}

// A dimension of 1 halves to 0, leaving the ellipse without a radius to divide by; such images
// must come out as plain copies.
TEST(ApplyScalar, OneWideOrOneHighIsCopied) {
    for (const auto& [width, height] :
         {std::pair{1, 1}, std::pair{1, 2}, std::pair{1, 77}, std::pair{2, 1}, std::pair{77, 1}}) {
        const TestImage source = TestImage::Coordinates(width, height);
        const TestImage destination = Warp(source);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(destination.SourceOf(x, y), (Point{x, y}))
                    << width << "x" << height << " pixel " << Describe({x, y});
            }
        }
    }
}

TEST(ApplyScalar, RowTailsKeepWhatTheyHeld) {
    for (std::int32_t width = 1; width <= 9; ++width) {
        // The source gets a fill different from Warp's 0x5A, so copying whole rows, tails
        // included, would show up. Where 3 * width equals the stride there is no tail and the
        // inner loop does nothing.
        const TestImage source = TestImage::Coordinates(width, 40, 0x11);
        const TestImage destination = Warp(source);
        for (std::int32_t y = 0; y < 40; ++y) {
            for (std::uint64_t i = 3 * static_cast<std::uint64_t>(width); i < source.stride();
                 ++i) {
                ASSERT_EQ(destination.data()[destination.stride() * y + i], 0x5A)
                    << "width " << width << " row " << y << " tail byte " << i;
            }
        }
    }
}

// In place, a pixel may read a source pixel the warp has already overwritten. The fixed order
// (rows in memory order, pixels left to right) decides the result: model it from the mapping.
TEST(ApplyScalar, InPlaceFollowsTheVisitingOrder) {
    for (const auto& [width, height] :
         {std::pair{100, 100}, std::pair{101, 61}, std::pair{33, 80}}) {
        const TestImage original = TestImage::Coordinates(width, height, 0x33);
        // Warping into a separate buffer reads only untouched pixels, so this result records the
        // pure mapping that the model then replays.
        const TestImage mapping = Warp(original);
        TestImage model = original;
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                const Point from = mapping.SourceOf(x, y);
                const std::uint8_t* p = model.Pixel(from.x, from.y);
                // A pixel may map to itself, and std::copy does not allow the output to start
                // inside the input range, hence the local copy.
                const std::uint8_t copy[3] = {p[0], p[1], p[2]};
                std::copy(copy, copy + 3, model.Pixel(x, y));
            }
        }
        TestImage in_place = original;
        // In the 100x100 case, (49, 50) reads (41, 50), already rewritten earlier in the row,
        // while (60, 52) reads (81, 56), still original. Visiting pixels in another order would
        // change the first kind.
        ASSERT_EQ(ApplyScalar(width, height, in_place.data(), in_place.data()), 1);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(in_place.SourceOf(x, y), model.SourceOf(x, y))
                    << width << "x" << height << " pixel " << Describe({x, y});
            }
        }
        // The model began as a copy of the original and only its pixels were rewritten, so this
        // also demands unchanged tails.
        EXPECT_EQ(in_place.bytes(), model.bytes()) << "tail bytes differ";
    }
}

// Past 46,340 pixels the squares no longer fit in 32 bits. On the middle row of a strip
// (dy = 0) the displacement is dx / |dx| * 30 * sin(50 t) * sqrt(t); it must stay within a
// pixel of that, and mirror pixels must move by exact opposites.
TEST(ApplyScalar, StripsBeyondThirtyTwoBitSquares) {
    // A thickness of 3 puts the centre line at index 1 with a nonzero half-thickness. Half the
    // length is 50000, whose square, 2.5e9, exceeds a signed 32-bit integer; the two orientations
    // exercise each axis.
    for (const bool wide : {true, false}) {
        const std::int32_t length = 100000;
        const std::int32_t width = wide ? length : 3;
        const std::int32_t height = wide ? 3 : length;
        TestImage source(width, height);
        // Store the position along the strip, 24 bits.
        for (std::int32_t i = 0; i < length; ++i) {
            std::uint8_t* p = wide ? source.Pixel(i, 1) : source.Pixel(1, i);
            // Positions up to 99999 need 17 bits, so the third byte matters: 70000 is stored as
            // 0x70, 0x11, 0x01. Only the centre line is encoded, since with dy = 0 its pixels read
            // only from that line.
            p[0] = static_cast<std::uint8_t>(i);
            p[1] = static_cast<std::uint8_t>(i >> 8);
            p[2] = static_cast<std::uint8_t>(i >> 16);
        }
        const TestImage destination = Warp(source);
        const std::int64_t c = length / 2;
        auto received = [&](std::int64_t i) {
            const std::uint8_t* p = wide ? destination.Pixel(i, 1) : destination.Pixel(1, i);
            return static_cast<std::int64_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        };
        // Starting at 1 gives each sample a mirror inside the strip: 1 pairs with 99999, whereas 0
        // would pair with 100000, one past the end. The step samples 101 positions.
        for (std::int64_t i = 1; i < length; i += 997) {
            const std::int64_t d = c - i;
            const double t = 1.0 - static_cast<double>(d * d) / static_cast<double>(c * c);
            const double ideal = (d > 0 ? 1 : -1) * 30.0 * std::sin(50.0 * t) * std::sqrt(t);
            const std::int64_t got = received(i) - i;
            // Rounding to a whole pixel accounts for up to 0.5 of this tolerance; the rest allows
            // for approximation in the warp's arithmetic.
            ASSERT_LE(std::abs(static_cast<double>(got) - ideal), 1.0)
                << (wide ? "wide" : "tall") << " strip at " << i << ": moved " << got << ", ideal "
                << ideal;
            if (d != 0 && c + d < length) {
                // Equality is exact because mirror pixels share the same t and differ only in the
                // sign of d, so rounding has to treat both signs alike.
                ASSERT_EQ(received(c + d) - (c + d), -got) << "mirror of " << i;
            }
        }
    }
}

}  // namespace
}  // namespace ripple::test
