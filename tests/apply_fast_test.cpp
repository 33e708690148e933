// The fast paths against the reference, byte for byte, tail bytes included: a table of sizes,
// random sizes from a fixed seed, overlapping buffers, and the argument checks, once per path
// of the table and for the dispatcher; a path the CPU lacks is reported as skipped. Tests whose
// name contains "Large" take most of the time (and are labelled `large` in CTest so that slow
// builds can leave them out).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "apply.h"
#include "apply_scalar.h"
#include "cpu_features.h"
#include "simd_path_params.h"
#include "test_image.h"

namespace ripple::test {
namespace {

struct Size {
    std::int32_t width;
    std::int32_t height;
};

std::ostream& operator<<(std::ostream& out, const Size& size) {
    return out << size.width << "x" << size.height;
}

// The paths besides the reference: every SIMD entry of the table, and the dispatcher.
const SimdPath kDispatch = {"dispatch", CpuRunsBaseline, ApplyRipple, nullptr, nullptr,
                            nullptr,    nullptr,         nullptr,     nullptr};

std::vector<const SimdPath*> FastPaths() {
    std::vector<const SimdPath*> paths;
    for (const SimdPath* path : SimdPaths()) {
        if (path != &kScalarPath) {
            paths.push_back(path);
        }
    }
    paths.push_back(&kDispatch);
    return paths;
}

using ApplyFast = PathTest;

std::string Describe(const Point& p) {
    std::ostringstream out;
    out << "(" << p.x << ", " << p.y << ")";
    return out.str();
}

// Equal bytes, or where the first difference is: the pixel and the source pixel each path
// copied into it, or the tail byte; and how many bytes differ.
testing::AssertionResult SameImage(const TestImage& expected, const TestImage& got) {
    const std::vector<std::uint8_t>& e = expected.bytes();
    const std::vector<std::uint8_t>& g = got.bytes();
    std::size_t first = e.size();
    std::size_t differing = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] != g[i]) {
            first = differing++ == 0 ? i : first;
        }
    }
    if (differing == 0) {
        return testing::AssertionSuccess();
    }
    const std::int32_t y = static_cast<std::int32_t>(first / expected.stride());
    const std::uint64_t in_row = first % expected.stride();
    auto failure = testing::AssertionFailure();
    failure << differing << " bytes differ; first ";
    if (in_row >= 3 * static_cast<std::uint64_t>(expected.width())) {
        return failure << "in the tail of row " << y << ", byte " << in_row << ": reference "
                       << int{e[first]} << ", fast " << int{g[first]};
    }
    const std::int32_t x = static_cast<std::int32_t>(in_row / 3);
    return failure << "at pixel " << Describe({x, y}) << ": reference took source "
                   << Describe(expected.SourceOf(x, y)) << ", fast took "
                   << Describe(got.SourceOf(x, y));
}

// The path gives the reference's bytes for this size.
void CheckSize(const SimdPath& path, const Size& size) {
    const TestImage source = TestImage::Coordinates(size.width, size.height, 0xA5);
    TestImage expected(size.width, size.height, 0x5A);
    EXPECT_EQ(ApplyScalar(size.width, size.height, source.data(), expected.data()), 1);
    TestImage got(size.width, size.height, 0x5A);
    EXPECT_EQ(path.apply(size.width, size.height, source.data(), got.data()), 1)
        << path.name << " " << size;
    EXPECT_TRUE(SameImage(expected, got)) << path.name << ", " << size;
}

void CheckSizes(const SimdPath& path, const std::vector<Size>& sizes) {
    std::uint64_t pixels = 0;
    for (const Size& size : sizes) {
        CheckSize(path, size);
        if (testing::Test::HasFailure()) {
            return;  // one size's report is enough to go on
        }
        pixels += static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
    }
    std::cout << sizes.size() << " sizes on " << path.name << ": " << pixels
              << " pixels compared\n";
}

TEST_P(ApplyFast, MatchesReferenceOnTableOfSizes) {
    std::vector<Size> sizes;
    for (std::int32_t width = 1; width <= 5; ++width) {
        for (std::int32_t height = 1; height <= 5; ++height) {
            sizes.push_back({width, height});
        }
    }
    for (const Size& size : std::vector<Size>{
             {6, 7},     {7, 6},      {8, 8},      {9, 9},       {16, 15},    {64, 64},
             {65, 65},   {100, 100},  {101, 61},   {255, 129},   {640, 480},  {641, 479},
             {1024, 3},  {1025, 4},   {1030, 40},  {2, 9999},    {9999, 2},   {12345, 7},
             {7, 12345}, {100000, 3}, {3, 100000}, {1920, 1080}, {1081, 1919}}) {
        sizes.push_back(size);
    }
    CheckSizes(path(), sizes);
}

TEST_P(ApplyFast, MatchesReferenceOnRandomSizes) {
    std::mt19937 random(20261222);  // the sequence of mt19937 is fixed by the standard
    std::vector<Size> sizes;
    for (int i = 0; i < 300; ++i) {
        const std::uint32_t shape = random() % 4;
        const std::int32_t a = static_cast<std::int32_t>(1 + random() % 300);
        const std::int32_t b = static_cast<std::int32_t>(1 + random() % 2500);
        const std::int32_t c = static_cast<std::int32_t>(1 + random() % 12);
        // Mostly small squares and rectangles, some long strips either way.
        sizes.push_back(shape == 0   ? Size{b, c}
                        : shape == 1 ? Size{c, b}
                                     : Size{a, 1 + static_cast<std::int32_t>(random() % 300)});
    }
    CheckSizes(path(), sizes);
}

TEST_P(ApplyFast, LargeImagesMatchReference) { CheckSizes(path(), {{4000, 3000}, {4096, 4096}}); }

// Overlapping buffers: the same bytes as the reference run on the same layout, which reads
// each pixel from the buffer as the pixels before it left it. Source and destination are
// `shift` bytes apart inside one block.
struct Overlap {
    Size size;
    std::int64_t shift;  // destination - source, in bytes; 0 is in place
};

TEST_P(ApplyFast, OverlappingBuffersMatchReferenceOnTheSameLayout) {
    std::vector<Overlap> cases;
    for (const Size size : {Size{100, 100}, Size{101, 61}, Size{33, 80}, Size{1030, 40}, Size{1, 9},
                            Size{9, 1}, Size{5, 5}}) {
        const std::int64_t stride = static_cast<std::int64_t>(RowStride(size.width));
        const std::int64_t shifts[] = {0,
                                       1,
                                       2,
                                       3,
                                       4,
                                       7,
                                       stride,
                                       stride + 3,
                                       7 * stride - 1,
                                       -1,
                                       -3,
                                       -stride,
                                       -(3 * stride + 1),
                                       -(10 * stride)};
        for (const std::int64_t shift : shifts) {
            cases.push_back({size, shift});
        }
    }
    for (const Overlap& c : cases) {
        const std::int64_t bytes =
            static_cast<std::int64_t>(BufferBytes(c.size.width, c.size.height));
        const std::int64_t margin = c.shift < 0 ? -c.shift : c.shift;
        // Both layouts inside one block, random contents everywhere.
        std::vector<std::uint8_t> initial(static_cast<std::size_t>(bytes + margin + 8));
        std::mt19937 random(static_cast<std::uint32_t>(bytes + c.shift));
        for (std::uint8_t& byte : initial) {
            byte = static_cast<std::uint8_t>(random());
        }
        const std::size_t source_at = static_cast<std::size_t>(c.shift < 0 ? margin : 0);
        const std::size_t destination_at = static_cast<std::size_t>(source_at + c.shift);
        std::vector<std::uint8_t> expected = initial;
        ASSERT_EQ(ApplyScalar(c.size.width, c.size.height, expected.data() + source_at,
                              expected.data() + destination_at),
                  1);
        std::vector<std::uint8_t> got = initial;
        ASSERT_EQ(path().apply(c.size.width, c.size.height, got.data() + source_at,
                               got.data() + destination_at),
                  1);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::int64_t at = static_cast<std::int64_t>(i - destination_at);
            ASSERT_EQ(got[i], expected[i])
                << path().name << ", " << c.size << " shifted by " << c.shift << ": byte " << i
                << " of the block, destination row "
                << (at >= 0 ? at / static_cast<std::int64_t>(RowStride(c.size.width)) : -1)
                << " byte "
                << (at >= 0 ? at % static_cast<std::int64_t>(RowStride(c.size.width)) : at);
        }
    }
}

// In place on a large image, where the order of the rows matters most.
TEST_P(ApplyFast, LargeInPlaceMatchesReference) {
    const TestImage original = TestImage::Coordinates(1920, 1080, 0x3C);
    TestImage expected = original;
    ASSERT_EQ(ApplyScalar(1920, 1080, expected.data(), expected.data()), 1);
    TestImage got = original;
    ASSERT_EQ(path().apply(1920, 1080, got.data(), got.data()), 1);
    EXPECT_TRUE(SameImage(expected, got)) << path().name << " in place";
}

TEST_P(ApplyFast, EmptyImagesAndNullBuffersAnswerAsTheReference) {
    std::vector<std::uint8_t> source(64, 0x11);
    std::vector<std::uint8_t> destination(64, 0xEE);
    const std::vector<std::uint8_t> untouched = destination;
    struct Case {
        std::int32_t width, height;
        bool null_source, null_destination;
        std::int32_t result;
    };
    for (const Case& c :
         {Case{0, 0, false, false, 1}, Case{0, 5, false, false, 1}, Case{5, 0, false, false, 1},
          Case{-1, 5, false, false, 1}, Case{5, INT32_MIN, false, false, 1},
          Case{0, 0, true, true, 1}, Case{3, 3, true, false, 0}, Case{3, 3, false, true, 0},
          Case{3, 3, true, true, 0}}) {
        EXPECT_EQ(path().apply(c.width, c.height, c.null_source ? nullptr : source.data(),
                               c.null_destination ? nullptr : destination.data()),
                  c.result)
            << path().name << " " << c.width << "x" << c.height << " null source " << c.null_source
            << " null destination " << c.null_destination;
        EXPECT_EQ(destination, untouched) << path().name << " " << c.width << "x" << c.height;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ApplyFast, testing::ValuesIn(FastPaths()), PathName);

}  // namespace
}  // namespace ripple::test
