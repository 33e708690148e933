// The host's decoders and encoders, in-process: every input kind decodes to the pixels it
// holds, and what the encoders write decodes back to what they were given.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "codecs/format_table.h"
#include "codecs/image_codec.h"
#include "host_test_support.h"

namespace filterhost::test {
namespace {

struct PngCase {
    const char* name;
    PngKind kind;
    int palette_colours = 0;  // palette kinds: how many colours the picture uses
    bool alpha = false;       // whether the source picture has alpha
};

void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class PngKinds : public ::testing::TestWithParam<PngCase> {};

// 16-bit files decode at 16 bits, all others to 8-bit RGB and alpha.
TEST_P(PngKinds, DecodeToRgbAndAlpha) {
    const PngCase& c = GetParam();
    // 13 x 9 has partial bytes at low depths and every Adam7 pass.
    const Picture picture = c.palette_colours > 0    ? PalettePicture(13, 9, c.palette_colours)
                            : c.kind.bit_depth == 16 ? PatternPicture16(13, 9, c.alpha)
                                                     : PatternPicture(13, 9, c.alpha);
    EXPECT_TRUE(SamePicture(ExpectedPng(picture, c.kind), Decode(WritePng(picture, c.kind))));
}

constexpr int kGrey = PNG_COLOR_TYPE_GRAY;
constexpr int kGreyAlpha = PNG_COLOR_TYPE_GRAY_ALPHA;
constexpr int kRgb = PNG_COLOR_TYPE_RGB;
constexpr int kRgba = PNG_COLOR_TYPE_RGBA;
constexpr int kPalette = PNG_COLOR_TYPE_PALETTE;

INSTANTIATE_TEST_SUITE_P(
    Png, PngKinds,
    ::testing::Values(PngCase{"rgb8", {kRgb, 8}}, PngCase{"rgba8", {kRgba, 8}, 0, true},
                      PngCase{"rgb16", {kRgb, 16}}, PngCase{"rgba16", {kRgba, 16}, 0, true},
                      PngCase{"grey1", {kGrey, 1}}, PngCase{"grey2", {kGrey, 2}},
                      PngCase{"grey4", {kGrey, 4}}, PngCase{"grey8", {kGrey, 8}},
                      PngCase{"grey16", {kGrey, 16}},
                      PngCase{"grey_alpha8", {kGreyAlpha, 8}, 0, true},
                      PngCase{"grey_alpha16", {kGreyAlpha, 16}, 0, true},
                      PngCase{"rgb16_transparent_colour", {kRgb, 16, false, true}},
                      PngCase{"palette1", {kPalette, 1}, 2}, PngCase{"palette2", {kPalette, 2}, 4},
                      PngCase{"palette4", {kPalette, 4}, 16},
                      PngCase{"palette8", {kPalette, 8}, 40},
                      PngCase{"palette8_transparent", {kPalette, 8, false, true}, 40},
                      PngCase{"rgb8_transparent_colour", {kRgb, 8, false, true}},
                      PngCase{"grey8_transparent_colour", {kGrey, 8, false, true}},
                      PngCase{"interlaced_rgb8", {kRgb, 8, true}},
                      PngCase{"interlaced_rgba16", {kRgba, 16, true}, 0, true},
                      PngCase{"interlaced_palette4", {kPalette, 4, true}, 16}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

struct BmpCase {
    const char* name;
    BmpKind kind;
    bool alpha = false;
};

void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

class BmpKinds : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpKinds, DecodeToRgbAndAlpha) {
    const BmpCase& c = GetParam();
    // 7 pixels a row leaves padding at the end of every row at each depth but 32.
    const Picture picture =
        c.kind.bits == 8 ? PalettePicture(7, 5, 16) : PatternPicture(7, 5, c.alpha);
    EXPECT_TRUE(SamePicture(ExpectedBmp(picture, c.kind), Decode(WriteBmp(picture, c.kind))));
}

BmpKind Kind(int bits, bool top_down = false, std::uint32_t header = 40,
             std::uint32_t compression = 0,
             std::array<std::uint32_t, 4> masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
             std::uint32_t palette = 0) {
    BmpKind kind;
    kind.bits = bits;
    kind.top_down = top_down;
    kind.header_size = header;
    kind.compression = compression;
    std::copy(masks.begin(), masks.end(), kind.masks);
    kind.palette_size = palette;
    return kind;
}

INSTANTIATE_TEST_SUITE_P(
    Bmp, BmpKinds,
    ::testing::Values(
        BmpCase{"bgr24_bottom_up", Kind(24)}, BmpCase{"bgr24_top_down", Kind(24, true)},
        BmpCase{"os2_core_bgr24", Kind(24, false, 12)}, BmpCase{"palette8_bottom_up", Kind(8)},
        BmpCase{"palette8_top_down_16_colours", Kind(8, true, 40, 0, {}, 16)},
        BmpCase{"os2_core_palette8", Kind(8, false, 12)}, BmpCase{"bgra32_rgb", Kind(32), true},
        BmpCase{"bgrx32_rgb_unused_byte_is_opaque", Kind(32), false},
        BmpCase{"bgra32_rgb_top_down", Kind(32, true), true},
        BmpCase{"bitfields32_masks_after_header", Kind(32, false, 40, 3), true},
        BmpCase{"bitfields32_v4_alpha", Kind(32, false, 108, 3), true},
        BmpCase{"bitfields32_v4_rgba_order",
                Kind(32, true, 108, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}), true},
        BmpCase{"bitfields32_v5_10_10_10_2",
                Kind(32, false, 124, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}), true},
        BmpCase{"bitfields32_5_6_5_no_alpha",
                Kind(32, false, 108, 3, {0xF800, 0x07E0, 0x001F, 0})}),
    [](const ::testing::TestParamInfo<BmpCase>& info) { return std::string(info.param.name); });

TEST(JpegDecode, GreyAndProgressiveFilesDecodeToRgb) {
    const Picture photo = PhotoPicture(64, 48);
    const Picture colour = Decode(WriteJpeg(photo, {95, false, true}));
    EXPECT_TRUE(ClosePicture(photo, colour, 6.0)) << "progressive";

    const Picture grey = Decode(WriteJpeg(photo, {95, true, false}));
    ASSERT_EQ(grey.rgb.size(), photo.rgb.size());
    for (std::size_t i = 0; i < grey.rgb.size(); i += 3) {
        ASSERT_TRUE(grey.rgb[i] == grey.rgb[i + 1] && grey.rgb[i] == grey.rgb[i + 2])
            << "pixel " << i / 3 << " of a grey JPEG is not grey";
    }
}

// A grey progressive JPEG of one DC scan (every coefficient zero, so mid-grey) followed by
// `ac_scans` scans of the AC coefficients that are each a run of empty blocks: a few bytes a
// scan, a pass over every block each to decode.
Bytes RepeatedScansJpeg(int side, int ac_scans) {
    Bytes out{0xFF, 0xD8};
    const auto segment = [&](std::uint8_t marker, const Bytes& payload) {
        const std::size_t length = payload.size() + 2;
        out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length)});
        out.insert(out.end(), payload.begin(), payload.end());
    };
    Bytes table(65, 1);
    table[0] = 0;
    segment(0xDB, table);
    const auto s = static_cast<std::uint8_t>(side >> 8);
    const auto t = static_cast<std::uint8_t>(side);
    segment(0xC2, {8, s, t, s, t, 1, 1, 0x11, 0});
    // One code each, '0': DC difference 0, and an end-of-band run of 2^14 plus 14 more bits.
    Bytes dc(17, 0);
    dc[1] = 1;
    dc.push_back(0);
    Bytes ac = dc;
    ac[0] = 0x10;
    ac[17] = 0xE0;
    segment(0xC4, dc);
    segment(0xC4, ac);
    const std::size_t blocks = static_cast<std::size_t>((side + 7) / 8) * ((side + 7) / 8);
    segment(0xDA, {1, 1, 0, 0, 0, 0});
    out.insert(out.end(), (blocks + 7) / 8, 0x00);  // a 0 bit a block
    for (int scan = 0; scan < ac_scans; ++scan) {
        segment(0xDA, {1, 1, 0, 1, 63, 0});
        // Code 0, then 14 one bits: a run of 32767 blocks, more than the picture has; 0xFF
        // in the data is followed by a stuffed 0.
        out.insert(out.end(), {0x7F, 0xFF, 0x00});
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A progressive JPEG with more scans than any encoder writes is refused before it is decoded,
// rather than taking minutes; one just within the limit decodes.
TEST(JpegDecode, EndlessScansAreRefused) {
    {
        const Bytes within = RepeatedScansJpeg(64, 999);  // 1000 scans with the DC one
        Expected<DecodedPicture> decoded = DecodeImage(within.data(), within.size(), {});
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_EQ(decoded->image.Row(37)[3 * 41], 128);
    }
    const Bytes beyond = RepeatedScansJpeg(64, 1000);
    Expected<DecodedPicture> decoded = DecodeImage(beyond.data(), beyond.size(), {});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.reason(),
              "cannot read JPEG: the file has more than 1000 scans, far more than any encoder "
              "writes");
}

TEST(Encoders, LosslessFormatsReadBackExactly) {
    for (const bool alpha : {false, true}) {
        for (const FormatInfo* row : {&kPngFormat, &kBmpFormat}) {
            const FormatInfo& format = *row;
            SCOPED_TRACE(std::string(format.name) + (alpha ? " with alpha" : ""));
            const Picture picture = PatternPicture(31, 17, alpha);
            const Bytes bytes = Encode(picture, format);
            EXPECT_TRUE(SamePicture(picture, Decode(bytes)));
            if (&format == &kBmpFormat) {
                // 24-bit files where there is no alpha, as every reader takes them.
                ASSERT_GT(bytes.size(), 30u);
                EXPECT_EQ(bytes[28], alpha ? 32 : 24);
            }
        }
    }
}

// Every encoder names the system's reason when the output cannot take the file.
TEST(Encoders, AFullDiskIsNamed) {
    Expected<Image> image = Image::Create(300, 200, true, {});
    ASSERT_TRUE(image.ok());
    std::fill_n(image->pixels(), image->stride() * 200, std::uint8_t{90});
    std::fill_n(image->alpha(), 300 * 200, std::uint8_t{255});
    for (const FormatInfo* row : Formats()) {
        const FormatInfo& format = *row;
        if (!FormatWritable(format)) {
            continue;
        }
        SCOPED_TRACE(format.name);
        // The picture is grey-valued: it goes as grey where only grey is held.
        image->set_grey(&format == &kPgmFormat);
        if (!format.holds.alpha) {
            image->DropAlpha();
        }
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        std::setvbuf(full, nullptr, _IONBF, 0);  // each write reaches the device at once
        const Status written = EncodeImage(*image, Metadata{}, format, EncodeOptions{}, full);
        std::fclose(full);
        ASSERT_FALSE(written.ok());
        EXPECT_NE(written.reason().find("No space left on device"), std::string::npos)
            << written.reason();
    }
}

TEST(Encoders, JpegKeepsTheColoursAndDropsAlpha) {
    Picture picture = PhotoPicture(64, 48);
    picture.alpha.assign(64 * 48, 128);
    Picture opaque = picture;
    opaque.alpha.clear();
    EXPECT_TRUE(ClosePicture(opaque, Decode(Encode(picture, kJpegFormat, 95)), 6.0));
}

}  // namespace
}  // namespace filterhost::test
