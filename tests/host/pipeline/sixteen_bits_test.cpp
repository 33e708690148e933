// Pictures with 16 bits a sample, from decoder to encoder: the module warps them exactly as a
// 16-bit warp by the reference offsets would, orientation and compositing keep all 16 bits,
// formats that hold 16 bits get them, the others get each sample rounded to 8 bits with a note,
// and the memory estimate counts the wider buffers.

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "host_test_support.h"
#include "pipeline/filter_image.h"
#include "pipeline/picture_cost.h"
#include "pipeline/picture_preparation.h"
#include "pixels/orientation.h"
#include "platform/module_loader.h"

namespace filterhost::test {
namespace {

TEST(SixteenBits, RoundingIsToNearestForEveryValue) {
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        const auto nearest = static_cast<std::uint32_t>(std::lround(v * 255.0 / 65535.0));
        ASSERT_EQ(Round16To8(v), nearest) << "16-bit value " << v;
    }
}

// The high and low bytes (and alpha's) through the module as 24-bit planes give the 16-bit
// warp: each pixel's whole 16-bit samples from where the reference code takes that pixel.
TEST(SixteenBits, ModuleWarpEqualsTheSixteenBitWarp) {
    Expected<FilterModule> module = FilterModule::Load(RippleModulePath());
    ASSERT_TRUE(module.ok()) << module.reason();
    Expected<FilterPtr> filter = module->CreateFilter();
    ASSERT_TRUE(filter.ok()) << filter.reason();
    struct Size {
        std::int32_t width;
        std::int32_t height;
    };
    for (const bool alpha : {false, true}) {
        for (const Size size : {Size{61, 45}, Size{120, 33}, Size{7, 90}}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                         (alpha ? " with alpha" : ""));
            const Picture picture = PatternPicture16(size.width, size.height, alpha);
            Expected<Image> warped = FilterImage(**filter, ToImage(picture));
            ASSERT_TRUE(warped.ok()) << warped.reason();
            EXPECT_EQ(warped->bits_per_sample(), 16);
            EXPECT_TRUE(SamePicture(Rippled(picture), FromImage(*warped)));
        }
    }
}

// The oracle itself moves pixels: at least some come from elsewhere, so the test above is not
// comparing a picture with itself.
TEST(SixteenBits, TheReferenceWarpMovesPixels) {
    const std::vector<std::uint32_t> sources = RippleSources(61, 45);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        moved += sources[i] != i;
    }
    EXPECT_GT(moved, sources.size() / 4);
}

// Upright by orientation 6 (stored a quarter turn anticlockwise) and 2 (mirrored), every byte
// of every sample along.
TEST(SixteenBits, TurningUprightKeepsSixteenBits) {
    const Picture stored = PatternPicture16(13, 7, true);
    for (const int orientation : {2, 6}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        Expected<Image> upright = TurnUpright(ToImage(stored), orientation);
        ASSERT_TRUE(upright.ok()) << upright.reason();
        const bool swap = orientation == 6;
        Picture expected = stored;
        expected.width = swap ? stored.height : stored.width;
        expected.height = swap ? stored.width : stored.height;
        for (std::int32_t y = 0; y < expected.height; ++y) {
            for (std::int32_t x = 0; x < expected.width; ++x) {
                const std::int32_t sx = swap ? y : stored.width - 1 - x;
                const std::int32_t sy = swap ? stored.height - 1 - x : y;
                const std::size_t to = static_cast<std::size_t>(y) * expected.width + x;
                const std::size_t from = static_cast<std::size_t>(sy) * stored.width + sx;
                for (int c = 0; c < 3; ++c) {
                    expected.rgb16[3 * to + c] = stored.rgb16[3 * from + c];
                }
                expected.alpha16[to] = stored.alpha16[from];
            }
        }
        expected.Fill8From16();
        EXPECT_TRUE(SamePicture(expected, FromImage(*upright)));
    }
}

// Into JPEG: composited over the background at 16 bits, then rounded to 8, with one note. Into
// PNG and TIFF: kept as they are.
TEST(SixteenBits, PreparedForEachFormat) {
    const Picture picture = PatternPicture16(23, 11, true);
    PictureSettings settings;
    settings.background = Rgb{10, 200, 99};
    const unsigned background[3] = {10, 200, 99};
    {
        Image image = ToImage(picture);
        Metadata metadata;
        std::vector<std::string> notes;
        PrepareOutput(image, metadata, kJpegFormat, settings, notes);
        EXPECT_EQ(image.bits_per_sample(), 8);
        EXPECT_FALSE(image.has_alpha());
        ASSERT_EQ(notes, std::vector<std::string>{
                             "JPEG holds 8 bits a sample; rounded the 16-bit samples to 8 bits"});
        const Picture actual = FromImage(image);
        for (std::size_t i = 0; i < picture.alpha16.size(); ++i) {
            const double a = picture.alpha16[i];
            for (int c = 0; c < 3; ++c) {
                const double over16 = std::round(
                    (picture.rgb16[3 * i + c] * a + background[c] * 257.0 * (65535 - a)) / 65535);
                const auto expected = static_cast<int>(std::lround(over16 * 255 / 65535));
                ASSERT_EQ(int(actual.rgb[3 * i + c]), expected)
                    << "pixel " << i << " channel " << c << ": colour " << picture.rgb16[3 * i + c]
                    << ", alpha " << a;
            }
        }
    }
    for (const FormatInfo* row : {&kPngFormat, &kTiffFormat}) {
        const FormatInfo& format = *row;
        SCOPED_TRACE(format.name);
        if (!FormatHolds16Bits(format)) {
            continue;
        }
        Image image = ToImage(picture);
        Metadata metadata;
        std::vector<std::string> notes;
        PrepareOutput(image, metadata, format, settings, notes);
        EXPECT_TRUE(notes.empty());
        EXPECT_TRUE(SamePicture(picture, FromImage(image)));
    }
}

// An 8-bit writer handed a 16-bit picture would keep the high bytes only: refused.
TEST(SixteenBits, EightBitWritersRefuseUnroundedPictures) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const Status status =
        EncodeImage(ToImage(PatternPicture16(4, 3)), Metadata{}, kBmpFormat, EncodeOptions{}, file);
    std::fclose(file);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.reason(), "a 16-bit picture must be rounded to 8 bits for BMP");
}

TEST(SixteenBits, MemoryEstimateCountsTheWiderBuffers) {
    const Picture picture = PatternPicture16(37, 21, true);
    const Bytes sixteen = WritePng(picture, {PNG_COLOR_TYPE_RGB_ALPHA, 16});
    const Bytes eight = WritePng(picture, {PNG_COLOR_TYPE_RGB_ALPHA, 8});
    const std::optional<PictureSize> size = PeekPictureSize(
        FormatOfContent(sixteen.data(), sixteen.size()), sixteen.data(), sixteen.size());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->bits_per_sample, 16u);
    const std::uint64_t wide =
        EstimatePictureMemory(FormatOfContent(sixteen.data(), sixteen.size()), sixteen.data(),
                              sixteen.size(), sixteen.size(), &kBmpFormat);
    const std::uint64_t narrow =
        EstimatePictureMemory(FormatOfContent(eight.data(), eight.size()), eight.data(),
                              eight.size(), eight.size(), &kBmpFormat);
    EXPECT_GE(wide, 37u * 21u * kBytesPerPixelEstimate16);
    EXPECT_GE(wide - narrow, 37u * 21u * (kBytesPerPixelEstimate16 - kBytesPerPixelEstimate))
        << "16 bits: " << wide << ", 8 bits: " << narrow;
    if (FormatReadable(kTiffFormat)) {
        const Bytes tiff = EncodeWith(ToImage(picture), Metadata{}, kTiffFormat, {});
        const std::optional<PictureSize> tiff_size =
            PeekPictureSize(FormatOfContent(tiff.data(), tiff.size()), tiff.data(), tiff.size());
        ASSERT_TRUE(tiff_size.has_value());
        EXPECT_EQ(tiff_size->bits_per_sample, 16u);
    }
}

// Through the program: a 16-bit PNG comes out 16-bit where the output holds it, equal to the
// 16-bit warp; rounded to 8 bits elsewhere (exactly, into BMP), with a note.
TEST(SixteenBitsEndToEnd, KeptWhereTheFormatHoldsThemRoundedElsewhere) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Picture picture = PatternPicture16(60, 44, alpha);
        const Picture expected = Rippled(picture);
        TempDir dir;
        WriteFile(dir / "in.png",
                  WritePng(picture, {alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 16}));
        for (const char* out : {"out.png", "out.tif"}) {
            SCOPED_TRACE(out);
            if (!FormatHolds16Bits(*FormatFromExtension(out))) {
                continue;
            }
            const RunResult result = RunFilterhost({dir / "in.png", dir / out});
            ASSERT_EQ(result.exit_code, 0) << result;
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(SamePicture(expected, DecodeFile(dir / out)));
        }
        RunResult result = RunFilterhost({dir / "in.png", dir / "out.bmp"});
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(result.err, "filterhost: " + dir / "out.bmp" +
                                  ": BMP holds 8 bits a sample; rounded the 16-bit samples to 8 "
                                  "bits\n");
        Picture rounded(expected.width, expected.height, expected.rgb, expected.alpha);
        EXPECT_TRUE(SamePicture(rounded, DecodeFile(dir / "out.bmp")));
    }
}

// Into JPEG, a photograph-like 16-bit picture comes out close to its rounded warp.
TEST(SixteenBitsEndToEnd, IntoJpegRounded) {
    Picture photo = PhotoPicture(64, 48);
    for (std::size_t i = 0; i < photo.rgb.size(); ++i) {
        photo.rgb16.push_back(static_cast<std::uint16_t>(photo.rgb[i] << 8 | ((i * 97) & 255)));
    }
    photo.Fill8From16();
    const Picture expected = Rippled(photo);
    TempDir dir;
    WriteFile(dir / "in.png", WritePng(photo, {PNG_COLOR_TYPE_RGB, 16}));
    const RunResult result = RunFilterhost({dir / "in.png", dir / "out.jpg"});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "filterhost: " + dir / "out.jpg" +
                              ": JPEG holds 8 bits a sample; rounded the 16-bit samples to 8 "
                              "bits\n");
    EXPECT_TRUE(ClosePicture(Picture(64, 48, expected.rgb), DecodeFile(dir / "out.jpg"), 6.0));
}

}  // namespace
}  // namespace filterhost::test
