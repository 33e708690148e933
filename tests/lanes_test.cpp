// The SIMD lanes against scalar arithmetic, bit for bit. RippleSine: a sample of every argument
// the warp can produce, and dense runs of arguments around the points where the function
// branches (quadrant changes, the cos kernel's split thresholds). The double kernels: their
// float displacements, before they are rounded to integers, on every pixel of many rows. Whole
// images cannot show an error of an ulp, which moves a pixel only once in millions. Every
// kernel, the single-precision ones included: its integers on every pixel of a table of sizes,
// and how many lanes a single-precision kernel recomputed exactly; which displacements near a
// half integer it recomputes; its float sine within the proven bound on the same arguments as
// RippleSine.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apply.h"
#include "float_kernel_bounds.h"
#include "offset_kernel.h"
#include "ripple_sine.h"
#include "round_half_even.h"
#include "simd_path_params.h"
#include "simd_support.h"

namespace ripple {
namespace {

// The table's paths that have lanes: all but the reference.
std::vector<const SimdPath*> LanePaths() {
    std::vector<const SimdPath*> paths;
    for (const SimdPath* path : SimdPaths()) {
        if (path->offsets != nullptr) {
            paths.push_back(path);
        }
    }
    return paths;
}

using Lanes = PathTest;

std::string Hex(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (0x%016llX)", value,
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return text;
}

// Every argument's lane result has the scalar bits; reports the first that does not.
void ExpectScalarBits(const SimdPath& path, const std::vector<double>& x) {
    std::vector<double> got(x.size());
    path.sine(x.data(), got.data(), static_cast<std::int32_t>(x.size()));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double expected = RippleSine(x[i]);
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(expected)) {
            if (wrong++ == 0) {
                ADD_FAILURE() << path.name << ": x = " << Hex(x[i]) << " gives " << Hex(got[i])
                              << ", scalar " << Hex(expected);
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << path.name << ": arguments with other bits, of " << x.size();
}

// x = 50 (1 - r2) for every 499th float r2 in [0, 1], and r2 = 1 itself.
std::vector<double> SampledWarpArguments() {
    std::vector<double> x;
    constexpr std::uint32_t kOneBits = 0x3F800000;
    for (std::uint32_t bits = 0; bits <= kOneBits; bits += 499) {
        x.push_back(50.0 * (1.0 - static_cast<double>(std::bit_cast<float>(bits))));
    }
    x.push_back(0.0);
    return x;
}

// Near n pi/2 + y for the y where the cos kernel's split changes (|y0| crossing 0.3 and
// 0.78125 in the high word) and near (n + 1/2) pi/2, where n itself changes. One step of x
// moves y0 by many of its own steps, so 64 steps each way cross each point.
std::vector<double> ArgumentsAroundBranchPoints() {
    const double pio2 = sine::kPio2Part1 + sine::kPio2Part2;
    const double offsets[] = {0.0, sine::FromBits(std::uint64_t{sine::kCosSmallHigh} << 32),
                              sine::FromBits(std::uint64_t{sine::kCosLargeHigh} << 32),
                              sine::FromBits(std::uint64_t{sine::kCosLargeHigh + 1} << 32),
                              pio2 / 2};
    std::vector<double> x;
    for (int n = 0; n <= 32; ++n) {
        for (const double offset : offsets) {
            for (const double sign : {1.0, -1.0}) {
                double centre = n * pio2 + sign * offset;
                if (centre < 0.0 || centre > 50.0) {
                    continue;
                }
                double below = centre;
                double above = centre;
                x.push_back(centre);
                for (int step = 0; step < 64; ++step) {
                    below = std::nextafter(below, 0.0);
                    above = std::nextafter(above, 100.0);
                    x.push_back(below);
                    x.push_back(above);
                }
            }
        }
    }
    return x;
}

TEST_P(Lanes, SineMatchesScalarOnSampledWarpArguments) {
    ExpectScalarBits(path(), SampledWarpArguments());
}

TEST_P(Lanes, SineMatchesScalarAroundBranchPoints) {
    ExpectScalarBits(path(), ArgumentsAroundBranchPoints());
}

// r2 for a single-precision kernel's sine: every 499th float in [0, 1], 1 itself, and runs of
// 64 floats each way around the r2 where x = 50 (1 - r2) crosses n pi/2 and (n + 1/2) pi/2,
// where the kernel's reduction picks another n or its polynomial another end of its range.
std::vector<float> FloatSineArguments() {
    std::vector<float> r2;
    constexpr std::uint32_t kOneBits = 0x3F800000;
    for (std::uint32_t bits = 0; bits <= kOneBits; bits += 499) {
        r2.push_back(std::bit_cast<float>(bits));
    }
    r2.push_back(1.0f);
    const double pio2 = sine::kPio2Part1 + sine::kPio2Part2;
    for (int half_quadrants = 0; half_quadrants <= 64; ++half_quadrants) {
        const float centre = static_cast<float>(1.0 - half_quadrants * pio2 / 2 / 50.0);
        if (centre < 0.0f) {
            continue;
        }
        float below = centre;
        float above = centre;
        r2.push_back(centre);
        for (int step = 0; step < 64; ++step) {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, 1.0f);
            r2.push_back(below);
            r2.push_back(above);
        }
    }
    return r2;
}

// A single-precision kernel's sine stays within its proven bound of the true sine. RippleSine is
// within 2^-52 of it, far below the bound's last digit.
TEST_P(Lanes, FloatSineStaysWithinItsBound) {
    if (path().float_sine == nullptr) {
        GTEST_SKIP() << path().name << " computes in double only";
    }
    const std::vector<float> r2 = FloatSineArguments();
    std::vector<float> got(r2.size());
    path().float_sine(r2.data(), got.data(), static_cast<std::int32_t>(r2.size()));
    double worst = 0.0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < r2.size(); ++i) {
        const double x = 50.0 * (1.0 - static_cast<double>(r2[i]));
        const double error = std::fabs(static_cast<double>(got[i]) - RippleSine(x));
        if (error > worst) {
            worst = error;
            worst_at = i;
        }
    }
    std::printf("%s float sine: largest error %.3f units of 2^-24 (bound %.1f) of %zu\n",
                path().name, worst / kFloatUnit, kFloatSineError / kFloatUnit, r2.size());
    EXPECT_LE(worst, kFloatSineError - 0x1p-52)
        << path().name << ": r2 = " << Hex(r2[worst_at]) << " gives " << Hex(got[worst_at])
        << ", RippleSine " << Hex(RippleSine(50.0 * (1.0 - static_cast<double>(r2[worst_at]))));
}

// A lane whose displacement, ox or oy, lies nearer to a half integer than the margin must go to
// the exact kernel: just inside kExactMargin, at 4 times the proven bound (the least margin the
// proof keeps) and at the bound itself, one ulp away and on the half. Just outside the margin,
// or far from any half, it must not. Around halves across the displacements' range (|ox|, |oy|
// <= 30), on both sides, in either coordinate with the other an integer.
TEST_P(Lanes, FloatKernelRecomputesEveryLaneWithinItsMargin) {
    if (path().near_half == nullptr) {
        GTEST_SKIP() << path().name << " computes in double only";
    }
    std::vector<float> ox;
    std::vector<float> oy;
    std::vector<bool> want;
    const auto add = [&](float value, bool near) {
        const float integer = 3.0f;
        ox.insert(ox.end(), {value, integer});
        oy.insert(oy.end(), {integer, value});
        want.insert(want.end(), {near, near});
    };
    for (const float half : {0.5f, 1.5f, 7.5f, 29.5f, -0.5f, -3.5f, -29.5f}) {
        for (const float side : {-1.0f, 1.0f}) {
            const float edge = half + side * kExactMargin;  // exact for |half| < 32
            const float away = half + side;
            add(std::nextafter(edge, half), true);
            add(static_cast<float>(half + side * 4 * kFloatDisplacementError), true);
            add(static_cast<float>(half + side * kFloatDisplacementError), true);
            add(std::nextafter(half, away), true);
            add(half, true);
            add(std::nextafter(edge, away), false);
            add(half + side * 0.25f, false);
            add(half + side * 0.5f, false);
        }
    }
    // One lane more, alone in a padded last pack.
    ox.push_back(-30.0f);
    oy.push_back(std::nextafter(-30.0f + 0.5f, 0.0f));
    want.push_back(true);
    const auto got = std::make_unique<bool[]>(ox.size());
    path().near_half(ox.data(), oy.data(), got.get(), static_cast<std::int32_t>(ox.size()));
    for (std::size_t i = 0; i < ox.size(); ++i) {
        const bool expected = want[i];
        EXPECT_EQ(got[i], expected) << path().name << ": lane " << i << ", ox " << Hex(ox[i])
                                    << ", oy " << Hex(oy[i]) << " (margin " << Hex(kExactMargin)
                                    << ", bound " << Hex(kFloatDisplacementError) << ")";
    }
}

// The warp's values for an image with centre (cx, cy), as the reference computes them.
struct Geometry {
    std::int64_t cx;
    std::int64_t cy;
    float q;
    float cy2;
};

Geometry GeometryOf(std::int32_t width, std::int32_t height) {
    Geometry g{width / 2, height / 2, 0.0f, 0.0f};
    const float cx2 = static_cast<float>(g.cx * g.cx);
    g.cy2 = static_cast<float>(g.cy * g.cy);
    g.q = static_cast<float>(1.0 / static_cast<double>(cx2));
    return g;
}

float RowV(const Geometry& g, std::int64_t dy) {
    return static_cast<float>(static_cast<double>(dy * dy) / static_cast<double>(g.cy2));
}

float R2(const Geometry& g, float v, std::int64_t dx) {
    return static_cast<float>(static_cast<double>(dx * dx) * static_cast<double>(g.q) +
                              static_cast<double>(v));
}

// The displacement of pixel (cx - dx, cy - dy), inside the ellipse and not the centre, before
// it is rounded to integers.
std::pair<float, float> Displacement(const Geometry& g, std::int64_t dx, std::int64_t dy) {
    const float r2 = R2(g, RowV(g, dy), dx);
    const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
    const double t = 1.0 - static_cast<double>(r2);
    const float a = static_cast<float>(std::sqrt(t));
    const float k = static_cast<float>(1.0 / d);
    const float s = static_cast<float>(RippleSine(50.0 * t));
    return {static_cast<float>(static_cast<double>(dx) * s * k * a * 30.0),
            static_cast<float>(static_cast<double>(dy) * s * k * a * 30.0)};
}

TEST_P(Lanes, DisplacementsMatchScalarOnEveryPixelOfSampledRows) {
    if (path().displacements == nullptr) {
        GTEST_SKIP() << path().name << " computes in single precision: its integers are checked";
    }
    const std::int32_t width = 8001;
    const std::int32_t height = 6001;
    const Geometry g = GeometryOf(width, height);
    std::vector<float> ox(kOffsetChunk);
    std::vector<float> oy(kOffsetChunk);
    std::uint64_t compared = 0;
    std::uint64_t wrong = 0;
    for (std::int64_t dy = 0; dy <= g.cy; dy += 7) {
        const float v = RowV(g, dy);
        std::int64_t inside = -1;  // the last |dx| with r2 <= 1
        while (inside < g.cx && R2(g, v, inside + 1) <= 1.0f) {
            ++inside;
        }
        const QuadrantRow row{static_cast<double>(g.q), static_cast<double>(v),
                              static_cast<double>(dy), static_cast<double>(dy * dy)};
        for (std::int64_t first = 0; first <= inside; first += kOffsetChunk) {
            const std::int32_t count =
                static_cast<std::int32_t>(std::min<std::int64_t>(kOffsetChunk, inside + 1 - first));
            path().displacements(row, static_cast<std::int32_t>(first), count, ox.data(),
                                 oy.data());
            for (std::int32_t i = 0; i < count; ++i) {
                const std::int64_t dx = first + i;
                if (dx == 0 && dy == 0) {
                    continue;  // the centre: no displacement, checked on images
                }
                const auto [want_x, want_y] = Displacement(g, dx, dy);
                ++compared;
                if (std::bit_cast<std::uint32_t>(ox[i]) != std::bit_cast<std::uint32_t>(want_x) ||
                    std::bit_cast<std::uint32_t>(oy[i]) != std::bit_cast<std::uint32_t>(want_y)) {
                    if (wrong++ == 0) {
                        ADD_FAILURE() << path().name << ": dx " << dx << " dy " << dy << " gives ("
                                      << Hex(ox[i]) << ", " << Hex(oy[i]) << "), scalar ("
                                      << Hex(want_x) << ", " << Hex(want_y) << ")";
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << path().name << ": pixels with other bits, of " << compared;
    EXPECT_GT(compared, 1000000u);
}

// The inside of the ellipse of rows dy = 0, row_step, 2 row_step, ... (and dy = cy) of the
// quadrant, in kernel calls: each path's integers against the reference's on every pixel, with
// the lanes a single-precision kernel recomputed exactly, added up in a KernelTally a path. The
// reference's integers are computed once for all the paths: they are most of the cost.
struct KernelTally {
    std::uint64_t compared = 0;
    std::uint64_t exact = 0;
    std::uint64_t wrong = 0;
};

struct KernelCase {
    std::int32_t width;
    std::int32_t height;
    std::int64_t row_step;      // 1: every row
    std::int64_t first_dy = 0;  // the rows [first_dy, last_dy] of the quadrant
    std::int64_t last_dy = -1;  // -1: to cy
};

void CompareIntegers(const std::vector<const SimdPath*>& paths, const KernelCase& c,
                     std::vector<KernelTally>& tallies) {
    const std::int32_t width = c.width;
    const std::int32_t height = c.height;
    const Geometry g = GeometryOf(width, height);
    const std::int64_t last_dy = c.last_dy < 0 ? g.cy : std::min<std::int64_t>(c.last_dy, g.cy);
    std::vector<std::int32_t> ox(kOffsetChunk);
    std::vector<std::int32_t> oy(kOffsetChunk);
    std::vector<std::int32_t> want_x(kOffsetChunk);
    std::vector<std::int32_t> want_y(kOffsetChunk);
    for (std::int64_t dy = c.first_dy; dy <= last_dy;
         dy = dy == last_dy ? dy + 1 : std::min(dy + c.row_step, last_dy)) {
        const float v = RowV(g, dy);
        std::int64_t inside = -1;  // the last |dx| with r2 <= 1
        while (inside < g.cx && R2(g, v, inside + 1) <= 1.0f) {
            ++inside;
        }
        const QuadrantRow row{static_cast<double>(g.q), static_cast<double>(v),
                              static_cast<double>(dy), static_cast<double>(dy * dy)};
        for (std::int64_t first = 0; first <= inside; first += kOffsetChunk) {
            const std::int32_t count =
                static_cast<std::int32_t>(std::min<std::int64_t>(kOffsetChunk, inside + 1 - first));
            for (std::int32_t i = 0; i < count; ++i) {
                const std::int64_t dx = first + i;
                want_x[i] = 0;
                want_y[i] = 0;
                if (dx != 0 || dy != 0) {
                    const auto [fx, fy] = Displacement(g, dx, dy);
                    want_x[i] = RoundHalfEven(fx);
                    want_y[i] = RoundHalfEven(fy);
                }
            }
            for (std::size_t p = 0; p < paths.size(); ++p) {
                const SimdPath& path = *paths[p];
                KernelTally& tally = tallies[p];
                path.offsets(row, static_cast<std::int32_t>(first), count, ox.data(), oy.data());
                if (path.exact_lanes != nullptr) {
                    tally.exact += static_cast<std::uint64_t>(
                        path.exact_lanes(row, static_cast<std::int32_t>(first), count));
                }
                for (std::int32_t i = 0; i < count; ++i) {
                    ++tally.compared;
                    if (ox[i] != want_x[i] || oy[i] != want_y[i]) {
                        if (tally.wrong++ == 0) {
                            ADD_FAILURE()
                                << path.name << ", " << width << "x" << height << ": dx "
                                << first + i << " dy " << dy << " gives (" << ox[i] << ", " << oy[i]
                                << "), reference (" << want_x[i] << ", " << want_y[i] << ")";
                        }
                    }
                }
            }
        }
    }
}

void CompareIntegersOnSizes(const std::vector<const SimdPath*>& paths,
                            const std::vector<KernelCase>& cases) {
    std::vector<KernelTally> tallies(paths.size());
    for (const KernelCase& c : cases) {
        CompareIntegers(paths, c, tallies);
    }
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const char* name = paths[p]->name;
        const KernelTally& tally = tallies[p];
        EXPECT_EQ(tally.wrong, 0u) << name << ": pixels with other integers, of " << tally.compared;
        std::printf("%s: %llu pixels compared, %llu recomputed exactly (%.4f%%)\n", name,
                    static_cast<unsigned long long>(tally.compared),
                    static_cast<unsigned long long>(tally.exact),
                    100.0 * static_cast<double>(tally.exact) / static_cast<double>(tally.compared));
        // The margin is a few times the proven bound; a kernel that sends more than 1% of its
        // lanes to the exact path has a broken test of the margin, even though its integers are
        // right.
        EXPECT_LE(tally.exact * 100, tally.compared) << name;
    }
}

// The digest table's sizes on every row, and awkward ones: odd, prime, strips either way.
TEST_P(Lanes, OffsetsAreTheReferenceIntegersOnEveryPixel) {
    CompareIntegersOnSizes(
        {&path()},
        {{1, 1, 1},           {2, 2, 1},       {3, 5, 1},       {7, 64, 1},      {64, 7, 1},
         {100, 100, 1},       {101, 61, 1},    {255, 129, 1},   {333, 777, 1},   {640, 480, 1},
         {1001, 999, 1},      {1920, 1080, 1}, {1080, 1920, 1}, {4000, 3000, 1}, {100000, 3, 1},
         {3, 100000, 1},      {92683, 5, 1},   {1009, 1013, 1}, {2, 7919, 1},    {7919, 2, 1},
         {1, 4099, 1},        {4099, 1, 1},    {65535, 3, 1},   {3, 65535, 1},   {8191, 8191, 61},
         {65537, 65521, 4093}});
}

// The largest images the fast paths take: 2^24 wide, 2^27 - 1 high (rows sampled), a case at a
// time (the cases run side by side; the tallest in four parts of its rows, which are its cost),
// every path the CPU runs against one reference.
class LargeOffsets : public testing::TestWithParam<KernelCase> {};

TEST_P(LargeOffsets, AreTheReferenceIntegersAtTheSizeLimits) {
    std::vector<const SimdPath*> paths;
    for (const SimdPath* path : LanePaths()) {
        if (path->cpu_runs()) {
            paths.push_back(path);
        }
    }
    CompareIntegersOnSizes(paths, {GetParam()});
}

INSTANTIATE_TEST_SUITE_P(
    SizeLimits, LargeOffsets,
    testing::Values(KernelCase{1 << 24, 3, 1}, KernelCase{3, (1 << 27) - 1, 1, 0, (1 << 24) - 1},
                    KernelCase{3, (1 << 27) - 1, 1, 1 << 24, (2 << 24) - 1},
                    KernelCase{3, (1 << 27) - 1, 1, 2 << 24, (3 << 24) - 1},
                    KernelCase{3, (1 << 27) - 1, 1, 3 << 24, -1}, KernelCase{1 << 24, 1 << 12, 511},
                    KernelCase{1 << 14, (1 << 27) - 1, 1 << 20}),
    [](const testing::TestParamInfo<KernelCase>& info) {
        const KernelCase& c = info.param;
        std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        if (c.first_dy != 0 || c.last_dy >= 0) {
            name += "_from_row_" + std::to_string(c.first_dy);
        }
        return name;
    });

INSTANTIATE_TEST_SUITE_P(Paths, Lanes, testing::ValuesIn(LanePaths()), PathName);

}  // namespace
}  // namespace ripple
