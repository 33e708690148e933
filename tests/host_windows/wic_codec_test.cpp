// The WIC codec on its own, in the host's terms: what DecodeImage gives for each format (pixels,
// alpha, grey, the size limit, the profile, orientation and resolution) and what EncodeImage
// writes back. JPEG, PNG and TIFF metadata is the host's own work on the file's bytes, so the
// checks hold under Wine too, whose codecs carry little of it.

#include "codecs/wic_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "codecs/wic_support.h"
#include "exe_test_support.h"

namespace {

using namespace filterhost;
using exe_test::Bytes;
namespace fs = std::filesystem;

const fs::path kPictures = FORMATS_TEST_PICTURES;

Bytes Load(const fs::path& name) { return exe_test::ReadFile(kPictures / name); }

Expected<DecodedPicture> Decode(const Bytes& bytes, std::uint64_t max_pixels = kDefaultMaxPixels) {
    return DecodeImage(bytes.data(), bytes.size(), ImageLimits{max_pixels});
}

// Encodes through a temporary file and reads the bytes back.
Expected<Bytes> Encode(const Image& image, const Metadata& metadata, const FormatInfo& format) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        return Failure{"no temporary file"};
    }
    const Status status = EncodeImage(image, metadata, format, EncodeOptions{}, file);
    Bytes bytes;
    if (status) {
        std::rewind(file);
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            bytes.push_back(static_cast<std::uint8_t>(c));
        }
    }
    std::fclose(file);
    if (!status) {
        return status.failure();
    }
    return bytes;
}

::testing::AssertionResult SamePixels(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.has_alpha() != b.has_alpha()) {
        return ::testing::AssertionFailure()
               << a.width() << " x " << a.height() << (a.has_alpha() ? " with" : " without")
               << " alpha against " << b.width() << " x " << b.height()
               << (b.has_alpha() ? " with" : " without") << " alpha";
    }
    for (std::int32_t y = 0; y < a.height(); ++y) {
        for (std::int32_t x = 0; x < a.width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                if (a.Row(y)[3 * x + c] != b.Row(y)[3 * x + c]) {
                    return ::testing::AssertionFailure()
                           << "(" << x << ", " << y << ") channel " << c << ": "
                           << int(a.Row(y)[3 * x + c]) << " against " << int(b.Row(y)[3 * x + c]);
                }
            }
            if (a.has_alpha() && a.AlphaRow(y)[x] != b.AlphaRow(y)[x]) {
                return ::testing::AssertionFailure()
                       << "alpha at (" << x << ", " << y << "): " << int(a.AlphaRow(y)[x])
                       << " against " << int(b.AlphaRow(y)[x]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(WicCodec, ReadsEachFormatWithItsAlphaAndGrey) {
    const struct {
        const char* file;
        bool alpha;
        bool grey;
    } cases[] = {
        {"rgba.png", true, false}, {"rgb.png", false, false}, {"grey.png", false, true},
        {"rgba.tif", true, false}, {"grey.tif", false, true}, {"palette.gif", true, false},
        {"rgb.jpg", false, false}, {"grey.jpg", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Expected<DecodedPicture> picture = Decode(Load(c.file));
        ASSERT_TRUE(picture) << picture.reason();
        EXPECT_EQ(picture->image.width(), 61);
        EXPECT_EQ(picture->image.height(), 47);
        EXPECT_EQ(picture->image.has_alpha(), c.alpha);
        EXPECT_EQ(picture->image.is_grey(), c.grey);
    }
    // The formula's pixel (60, 46): index 2866.
    Expected<DecodedPicture> rgba = Decode(Load("rgba.png"));
    ASSERT_TRUE(rgba);
    const std::uint8_t* last = rgba->image.Row(46) + 3 * 60;
    EXPECT_EQ(int(last[0]), 2866 & 0xFF);
    EXPECT_EQ(int(last[1]), 2866 >> 8);
    EXPECT_EQ(int(last[2]), 0x80);
    EXPECT_EQ(int(rgba->image.AlphaRow(46)[60]), (7 * 60 + 5 * 46) % 256);
}

// The first frame, and a note of the others.
TEST(WicCodec, LaterFramesAreNoted) {
    Expected<DecodedPicture> gif = Decode(Load("frames.gif"));
    ASSERT_TRUE(gif) << gif.reason();
    ASSERT_EQ(gif->notes.size(), 1u);
    EXPECT_EQ(gif->notes[0], "GIF holds 3 frames; only the first was read");
    Expected<DecodedPicture> single = Decode(Load("palette.gif"));
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->notes.empty());
}

TEST(WicCodec, SizeLimitFromTheFrameSize) {
    for (const char* file : {"rgba.png", "rgb.jpg", "rgba.tif", "palette.gif"}) {
        SCOPED_TRACE(file);
        Expected<DecodedPicture> picture = Decode(Load(file), 61 * 47 - 1);
        ASSERT_FALSE(picture);
        EXPECT_NE(picture.reason().find("--max-pixels"), std::string::npos) << picture.reason();
        EXPECT_TRUE(Decode(Load(file), 61 * 47));
    }
}

TEST(WicCodec, DamagedFilesAreOneReason) {
    for (const char* file : {"damaged.png", "damaged.jpg"}) {
        SCOPED_TRACE(file);
        Bytes bytes = Load(file);
        Expected<DecodedPicture> picture = Decode(bytes);
        ASSERT_FALSE(picture);
        EXPECT_EQ(picture.reason().find('\n'), std::string::npos) << picture.reason();
        // Every shorter file too: the decoders must refuse, not crash.
        for (std::size_t size = 8; size < bytes.size(); size += 97) {
            (void)DecodeImage(bytes.data(), size, ImageLimits{});
        }
    }
}

TEST(WicCodec, ProfileOrientationAndResolutionRead) {
    const Bytes profile = Load("profile.icc");
    Expected<DecodedPicture> png = Decode(Load("profile.png"));
    ASSERT_TRUE(png) << png.reason();
    EXPECT_EQ(png->metadata.icc_profile, profile)
        << png->metadata.icc_profile.size() << " bytes against " << profile.size();
    Expected<DecodedPicture> tagged = Decode(Load("profile.tif"));
    ASSERT_TRUE(tagged) << tagged.reason();
    EXPECT_EQ(tagged->metadata.icc_profile, profile);
    Expected<DecodedPicture> tiff = Decode(Load("turned.tif"));
    ASSERT_TRUE(tiff) << tiff.reason();
    EXPECT_EQ(tiff->metadata.orientation, 6);
    ASSERT_TRUE(tiff->metadata.resolution);
    EXPECT_EQ(tiff->metadata.resolution->unit, Resolution::Unit::kInch);
    EXPECT_NEAR(tiff->metadata.resolution->x, 300, 0.01);
    // No resolution in the file, none invented.
    Expected<DecodedPicture> plain = Decode(Load("rgb.png"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->metadata.resolution);

    Expected<DecodedPicture> jpeg = Decode(Load("profile.jpg"));
    ASSERT_TRUE(jpeg) << jpeg.reason();
    EXPECT_EQ(jpeg->metadata.icc_profile, profile);
    ASSERT_TRUE(jpeg->metadata.resolution);
    EXPECT_NEAR(jpeg->metadata.resolution->x, 150, 0.01);
    ASSERT_EQ(jpeg->metadata.comments.size(), 1u);
    EXPECT_EQ(jpeg->metadata.comments[0], "ripple test");
}

// CMYK becomes RGB through WIC, so a CMYK profile no longer fits and is dropped with a note.
TEST(WicCodec, CmykComesOutRgbWithoutItsProfile) {
    Expected<DecodedPicture> jpeg = Decode(Load("cmyk.jpg"));
    ASSERT_TRUE(jpeg) << jpeg.reason();
    EXPECT_EQ(jpeg->image.width(), 61);
    EXPECT_FALSE(jpeg->image.is_grey());
    if (!fs::exists(kPictures / "cmyk.tif")) {
        GTEST_SKIP() << "no CMYK profile was at hand to write cmyk.tif";
    }
    Expected<DecodedPicture> tiff = Decode(Load("cmyk.tif"));
    ASSERT_TRUE(tiff) << tiff.reason();
    EXPECT_TRUE(tiff->metadata.icc_profile.empty());
}

// Written and read back: pixels exact in PNG and TIFF, grey as grey, TIFF's own orientation,
// the resolution, and the profile where the system's encoder writes one.
TEST(WicCodec, WritesWhatItReads) {
    const Bytes profile = Load("profile.icc");
    for (const char* file : {"rgba.png", "grey.png", "rgb.png"}) {
        Expected<DecodedPicture> source = Decode(Load(file));
        ASSERT_TRUE(source);
        Metadata metadata;
        metadata.icc_profile = profile;
        metadata.resolution = Resolution{Resolution::Unit::kCentimetre, 40, 40};
        metadata.orientation = 6;
        for (const FormatInfo* row : {&kPngFormat, &kTiffFormat}) {
            const FormatInfo& format = *row;
            SCOPED_TRACE(std::string(file) + " as " + format.name);
            Expected<Bytes> bytes = Encode(source->image, metadata, format);
            ASSERT_TRUE(bytes) << bytes.reason();
            Expected<DecodedPicture> back = Decode(*bytes);
            ASSERT_TRUE(back) << back.reason();
            EXPECT_TRUE(SamePixels(source->image, back->image));
            EXPECT_EQ(back->image.is_grey(), source->image.is_grey());
            // The host writes the metadata itself, WIC only the TIFF's resolution. PNG holds
            // no orientation of its own, and no RGB profile for grey samples.
            const bool tiff = &format == &kTiffFormat;
            EXPECT_EQ(back->metadata.orientation, tiff ? 6 : 1);
            const bool fits = tiff || !source->image.is_grey();
            EXPECT_EQ(back->metadata.icc_profile, fits ? profile : Bytes{});
            ASSERT_TRUE(back->metadata.resolution);
            EXPECT_NEAR(back->metadata.resolution->XPerMetre().value_or(0), 4000, 0.5);
        }
    }
}

// The table's containers are the system's: a GUID copied wrong would find no codec.
TEST(WicCodec, ContainersAreTheSystemsOwn) {
    // GUID_ContainerFormatJpegXL, as the Windows SDK has it; mingw-w64's header lacks it.
    static const GUID kJpegXlContainer = {
        0xfec14e3f, 0x427a, 0x4736, {0xaa, 0xe6, 0x27, 0xed, 0x84, 0xf6, 0x93, 0x22}};
    const struct {
        const FormatInfo* format;
        const GUID* container;
    } cases[] = {
        {&kPngFormat, &GUID_ContainerFormatPng},   {&kJpegFormat, &GUID_ContainerFormatJpeg},
        {&kTiffFormat, &GUID_ContainerFormatTiff}, {&kGifFormat, &GUID_ContainerFormatGif},
        {&kWebpFormat, &GUID_ContainerFormatWebp}, {&kHeicFormat, &GUID_ContainerFormatHeif},
        {&kAvifFormat, &GUID_ContainerFormatHeif}, {&kJxlFormat, &kJpegXlContainer},
    };
    std::size_t with_container = 0;
    for (const FormatInfo* row : Formats()) {
        with_container += row->system.empty() ? 0 : 1;
    }
    EXPECT_EQ(with_container, std::size(cases));
    for (const auto& c : cases) {
        EXPECT_TRUE(wic::SameGuid(wic::ContainerOf(*c.format), *c.container)) << c.format->name;
    }
}

TEST(WicCodec, WhatTheSystemOffers) {
    for (const FormatInfo* row : {&kPngFormat, &kJpegFormat, &kTiffFormat, &kGifFormat}) {
        const FormatInfo& format = *row;
        EXPECT_TRUE(FormatReadable(format)) << format.name;
        EXPECT_EQ(FormatWritable(format), &format != &kGifFormat) << format.name;
    }
    EXPECT_TRUE(FormatReadable(kBmpFormat));
    EXPECT_TRUE(FormatWritable(kBmpFormat));
    EXPECT_EQ(FormatReadable(kWebpFormat), WicReads(kWebpFormat));
}

}  // namespace
