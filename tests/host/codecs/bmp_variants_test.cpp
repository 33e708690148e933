// The BMP reader on every variant writers produce, each file assembled here byte by byte and
// compared with pixels written out by hand; damaged run-length data and headers refused with
// a reason and nothing written; and the writer's header, resolution, profile and grey palette.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "host_test_support.h"
#include "pipeline/picture_preparation.h"

namespace filterhost::test {
namespace {

// ---- files assembled byte by byte -------------------------------------------------------------

using Rgb = std::array<std::uint8_t, 3>;
using Layout = BmpLayout;

// A picture from rows of 0xRRGGBBAA, top row first; `alpha` keeps the alpha plane.
Picture Expect(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& rgba,
               bool alpha) {
    // The alpha plane starts empty, which is how a Picture without transparency is expressed; it
    // is filled below only on request.
    Picture p{width, height, Bytes(3 * rgba.size()), {}};
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // Each cast keeps the low eight bits, so no masking is needed. 0xC86432FF gives 0xC8, 0x64
        // and 0x32, that is 200, 100, 50.
        p.rgb[3 * i] = static_cast<std::uint8_t>(rgba[i] >> 24);
        p.rgb[3 * i + 1] = static_cast<std::uint8_t>(rgba[i] >> 16);
        p.rgb[3 * i + 2] = static_cast<std::uint8_t>(rgba[i] >> 8);
        // Without `alpha` the last byte of each value is ignored, so the FF in opaque constants is
        // then mere filler.
        if (alpha) {
            p.alpha.push_back(static_cast<std::uint8_t>(rgba[i]));
        }
    }
    // Catches a case whose hand-written pixel list does not fit its size. The cast comes before
    // the multiplication so that the product is computed as std::size_t.
    EXPECT_EQ(rgba.size(), static_cast<std::size_t>(width) * height);
    return p;
}

// The palette the cases share, and the same colours as 0xRRGGBBAA, opaque and clear.
const std::vector<Rgb> kPalette = {{10, 20, 30}, {200, 100, 50}, {0, 255, 128}, {77, 0, 240}};
// Pn is entry n of kPalette: {10, 20, 30} is 0A 14 1E. The two lists have to be changed together.
constexpr std::uint32_t P0 = 0x0A141EFF, P1 = 0xC86432FF, P2 = 0x00FF80FF, P3 = 0x4D00F0FF;
constexpr std::uint32_t kClear = 0x0A141E00;  // never set by run-length data: P0, transparent

// ---- variants -------------------------------------------------------------------------------

struct Variant {
    // Also used as the GoogleTest parameter name, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    const char* name;
    Layout layout;
    // Top row first, while the pixel bytes in `layout` are in file order, which is bottom row
    // first unless the height is negative.
    Picture expected;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Describes a file with indexed pixels. A negative `h` marks the rows as stored from the top, and
// compression 0 means plain rows, which `pixels` must already hold padded to four bytes each.
// Compression 1 is RLE8 and 2 is RLE4, where `pixels` is the code stream instead.
Layout Palette(std::uint32_t header, std::int32_t w, std::int32_t h, std::uint32_t bits,
               Bytes pixels, std::uint32_t compression = 0) {
    Layout l;
    l.header_size = header;
    l.width = w;
    l.height = h;
    l.bits = bits;
    l.compression = compression;
    // The same four colours at each depth, even at 1 bit, where only the first two can be indexed.
    l.palette = kPalette;
    l.pixels = std::move(pixels);
    return l;
}

// Describes a one-row file without a palette; callers that need more rows change `height`
// afterwards. Masks go in the order red, green, blue, alpha. Compression 3 announces three masks
// and 6 adds the alpha mask, while compression 0 with an empty list gives the standard channel
// layout of the depth.
Layout Masked(std::uint32_t header, std::int32_t w, std::uint32_t bits, std::uint32_t compression,
              std::vector<std::uint32_t> masks, Bytes pixels) {
    Layout l;
    l.header_size = header;
    l.width = w;
    l.height = 1;
    l.bits = bits;
    l.compression = compression;
    l.masks = std::move(masks);
    l.pixels = std::move(pixels);
    return l;
}

std::vector<Variant> Variants() {
    // Within a byte the leftmost pixel sits in the highest bits. In the first file 0x70 0x40 is
    // 01110000 01, the bottom row P0 P1 P1 P1 P0 P0 P0 P0 P0 P1, and two zero bytes pad it to
    // four.
    std::vector<Variant> v;
    // 1 bit: ten pixels cross a byte; the bottom row comes first in the file.
    v.push_back({"palette1_bottom_up", Palette(40, 10, 2, 1, {0x70, 0x40, 0, 0, 0xAC, 0xC0, 0, 0}),
                 Expect(10, 2, {P1, P0, P1, P0, P1, P1, P0, P0, P1, P1,  //
                                P0, P1, P1, P1, P0, P0, P0, P0, P0, P1},
                        false)});
    // 0x1B is 00 01 10 11, one pixel of each palette entry in order, and the top two bits of 0x80
    // give the fifth pixel, P2.
    v.push_back({"palette2", Palette(40, 5, 1, 2, {0x1B, 0x80, 0, 0}),
                 Expect(5, 1, {P0, P1, P2, P3, P2}, false)});
    // With height -2 the first stored row, 0x12 0x30, is the top one. The low nibble of the second
    // byte is padding, since three 4-bit pixels fill a byte and a half.
    v.push_back({"palette4_top_down", Palette(40, 3, -2, 4, {0x12, 0x30, 0, 0, 0x30, 0x10, 0, 0}),
                 Expect(3, 2, {P1, P2, P3, P3, P0, P1}, false)});
    v.push_back({"palette8_os2_short_header", Palette(16, 3, 1, 8, {3, 0, 2, 0}),
                 Expect(3, 1, {P3, P0, P2}, false)});
    v.push_back({"palette4_os2_2x_header", Palette(64, 3, 1, 4, {0x21, 0x30, 0, 0}),
                 Expect(3, 1, {P2, P1, P3}, false)});
    // The 12-byte header is the oldest form: its width and height are 16-bit fields and its
    // palette entries take three bytes, not four, so a reader that steps by four would get wrong
    // colours.
    v.push_back({"palette1_os2_core_header", Palette(12, 3, 1, 1, {0xA0, 0, 0, 0}),
                 Expect(3, 1, {P1, P0, P1}, false)});
    v.push_back({"palette4_os2_core_header", Palette(12, 2, 2, 4, {0x32, 0, 0, 0, 0x01, 0, 0, 0}),
                 Expect(2, 2, {P0, P1, P3, P2}, false)});

    // 16 bits: 5-bit 16 is 132 and 6-bit 32 is 130 (v * 255 / max, rounded); the top bit of
    // a 5-5-5 pixel is unused.
    v.push_back({"rgb16_555",
                 Masked(40, 4, 16, 0, {}, {0xFF, 0x7F, 0x00, 0x7C, 0x01, 0x00, 0x10, 0xC2}),
                 Expect(4, 1, {0xFFFFFFFF, 0xFF0000FF, 0x000008FF, 0x848484FF}, false)});
    // The third pixel pair checks the different scales of the channels: 0x0820 holds red 1 and
    // green 1, which become 255 / 31 = 8 and 255 / 63 = 4. Five pixels take ten bytes, hence the
    // two padding bytes.
    v.push_back(
        {"rgb16_565_masks_after_header",
         Masked(40, 5, 16, 3, {0xF800, 0x07E0, 0x001F},
                {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x20, 0x08, 0x10, 0x84, 0, 0}),
         Expect(5, 1, {0xFFFFFFFF, 0xFF0000FF, 0x00FF00FF, 0x080400FF, 0x848284FF}, false)});
    // The bytes 0x21 0x84 are the little-endian word 0x8421: alpha 8, red 4, green 2, blue 1. A
    // 4-bit value is multiplied by 17, which gives 44 22 11 88. The outer pixels cover full and
    // zero alpha.
    v.push_back({"rgba16_4444_v5",
                 Masked(124, 3, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000},
                        {0x0F, 0xF0, 0x21, 0x84, 0xFF, 0x0F, 0, 0}),
                 Expect(3, 1, {0x0000FFFF, 0x44221188, 0xFFFFFF00}, true)});
    // A one-bit alpha channel has to spread over the full range: 0xFC00 is opaque red, 0x001F is
    // blue with alpha 0.
    v.push_back({"rgba16_1555_alpha_bitfields",
                 Masked(40, 2, 16, 6, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x00, 0xFC, 0x1F, 0x00}),
                 Expect(2, 1, {0xFF0000FF, 0x0000FF00}, true)});
    // The 56-byte header has room for an alpha mask, but an empty one means no alpha. The top
    // nibble of 0x1234 is therefore ignored and the picture comes out without an alpha plane.
    v.push_back({"rgb16_444_v3_header_no_alpha",
                 Masked(56, 2, 16, 3, {0x0F00, 0x00F0, 0x000F, 0}, {0x34, 0x12, 0xFF, 0xFF}),
                 Expect(2, 1, {0x223344FF, 0xFFFFFFFF}, false)});
    // The masks put red in the lowest byte, the reverse of the usual order, so the reader has to
    // follow them. No mask covers the fourth byte, 0x44, and it must not turn up as alpha.
    v.push_back(
        {"rgb32_v2_header_masks",
         Masked(52, 1, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, {0x11, 0x22, 0x33, 0x44}),
         Expect(1, 1, {0x112233FF}, false)});
    {
        // Two pixels of three bytes make six, padded to eight. Each pixel is stored blue first, so
        // the bytes 1, 2, 3 are the colour 030201.
        Layout l = Masked(108, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
        l.height = -2;
        v.push_back({"bgr24_v4_top_down", l,
                     Expect(2, 2, {0x030201FF, 0x060504FF, 0x090807FF, 0x0C0B0AFF}, false)});
    }

    // RLE8: a run and end of row; literal pixels with padding, a run of one, end of row; a
    // move right, a run and end of picture, leaving two pixels of the top row unset.
    v.push_back({"rle8_runs_literals_move_end",
                 Palette(40, 4, 3, 8, {4, 1, 0, 0,                    //
                                       0, 3, 2, 3, 1, 0, 1, 0, 0, 0,  //
                                       0, 2, 1, 0, 2, 2, 0, 1},
                         1),
                 Expect(4, 3, {kClear, P2, P2, kClear, P2, P3, P1, P0, P1, P1, P1, P1}, true)});
    // Run-length data alone do not make a picture transparent. Both rows are filled here, so the
    // alpha plane must be absent, not merely all 255.
    v.push_back({"rle8_every_pixel_set_is_opaque",
                 Palette(40, 2, 2, 8, {2, 1, 0, 0, 2, 2, 0, 1}, 1),
                 Expect(2, 2, {P2, P2, P1, P1}, false)});
    // A move up two rows from column 1 skips the rest of the bottom row and the whole middle.
    v.push_back({"rle8_move_up_rows", Palette(40, 3, 3, 8, {1, 1, 0, 2, 0, 2, 2, 3, 0, 1}, 1),
                 Expect(3, 3, {kClear, P3, P3, kClear, kClear, kClear, P1, kClear, kClear}, true)});
    // Data may stop once every row has ended, without the end-of-picture code.
    v.push_back({"rle8_ends_after_last_row", Palette(40, 1, 2, 8, {1, 1, 0, 0, 1, 2, 0, 0}, 1),
                 Expect(1, 2, {P2, P1}, false)});
    // A run reaching past its row's end is cut there; the next row starts afresh. Writers that
    // pad odd rows even put a whole run just beyond the row's end.
    v.push_back({"rle8_run_past_row_end_is_cut", Palette(40, 4, 2, 8, {5, 1, 0, 0, 2, 2, 0, 1}, 1),
                 Expect(4, 2, {P2, P2, kClear, kClear, P1, P1, P1, P1}, true)});
    // The first run fills the row of three; the second starts at its end and must neither wrap to
    // another row nor fail.
    v.push_back({"rle8_run_beyond_row_end_sets_nothing",
                 Palette(40, 3, 1, 8, {3, 1, 3, 2, 0, 1}, 1), Expect(3, 1, {P1, P1, P1}, false)});
    // A run of four over nibbles 1 and 2 would be 1 2 1 2; the row has room for three, so the last
    // is dropped.
    v.push_back({"rle4_run_past_row_end_is_cut", Palette(40, 3, 1, 4, {4, 0x12, 0, 1}, 2),
                 Expect(3, 1, {P1, P2, P1}, false)});
    // RLE4: a run alternates its two nibbles; literal pixels fill bytes from the high nibble,
    // padded to an even byte count.
    v.push_back({"rle4_runs_and_literals",
                 Palette(40, 5, 2, 4, {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 2, 0x03, 0, 1}, 2),
                 Expect(5, 2, {P3, P1, P2, P0, P3, P1, P2, P1, P2, P1}, false)});
    // Five literal nibbles need three bytes, 0x12 0x30 0x10, and a zero byte makes that even. A
    // reader that does not skip it would take the following codes one byte out of step.
    v.push_back({"rle4_odd_literal_padding",
                 Palette(40, 5, 1, 4, {0, 5, 0x12, 0x30, 0x10, 0, 0, 1}, 2),
                 Expect(5, 1, {P1, P2, P3, P0, P1}, false)});
    {
        // OS/2 RLE24: a run's colour and literal pixels are B, G, R.
        Layout l;
        // The header size decides what compression 4 means. With the 64-byte OS/2 header it is
        // RLE24; the suite's q/rgb24jpeg.bmp shows the same number read as an embedded JPEG.
        l.header_size = 64;
        l.width = 3;
        l.height = 2;
        l.bits = 24;
        l.compression = 4;
        // A run of three pixels 10 20 30 and an end of row make the bottom row. Then come three
        // literal pixels, whose nine bytes are followed by one of padding, and the end-of-picture
        // code.
        l.pixels = {3, 0x10, 0x20, 0x30, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1};
        v.push_back(
            {"rle24_os2", l,
             Expect(3, 2, {0x030201FF, 0x060504FF, 0x090807FF, 0x302010FF, 0x302010FF, 0x302010FF},
                    false)});
    }
    return v;
}

class BmpVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(BmpVariants, DecodeToTheirPixels) {
    const Variant& v = GetParam();
    const Bytes bytes = AssembleBmp(v.layout);
    const Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), {});
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(SamePicture(v.expected, FromImage(decoded->image)));
    // None of these files may count as grey: kPalette holds colours, and the files without a
    // palette have nothing that declares them grey.
    EXPECT_FALSE(decoded->image.is_grey());
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpVariants, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.name);
                         });

// ---- damaged files ----------------------------------------------------------------------------

struct Damaged {
    const char* name;
    Layout layout;
    // Searched for anywhere in the reason, so it can leave out the common opening and any counts
    // that are not the point of the case.
    const char* reason;  // a part of the reason the host must give
};

void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

// Shorthand for a 40-byte header with compression 1. The palette has four colours, so any index
// above 3 in `data` is itself an error.
Layout Rle8(std::int32_t w, std::int32_t h, Bytes data) {
    return Palette(40, w, h, 8, std::move(data), 1);
}

std::vector<Damaged> DamagedFiles() {
    // The code stream is sound and fills both rows. Only the negative height set next makes it
    // wrong, because run-length data are defined from the bottom row up.
    Layout top_down = Rle8(2, 2, {2, 1, 0, 0, 2, 1, 0, 1});
    top_down.height = -2;
    // The depth is left at the default of BmpLayout. The data announce a run of two pixels but
    // stop after two of the colour's three bytes.
    Layout rle24_cut;
    rle24_cut.header_size = 64;
    rle24_cut.width = 2;
    rle24_cut.height = 1;
    rle24_cut.compression = 4;
    rle24_cut.pixels = {2, 0x10, 0x20};
    Layout no_data = Rle8(2, 2, {});
    Layout beyond_palette = Rle8(2, 1, {2, 9, 0, 1});
    // The row is a valid one of two 8-bit pixels, so the plane count is the only thing to refuse.
    Layout planes = Palette(40, 2, 1, 8, {0, 1, 0, 0});
    planes.planes = 2;
    // The indices of 0x00 0x03 are seven zeros and a 3. With the palette cut to three colours only
    // the last pixel is out of range, so the check has to reach the end of the row.
    Layout short_palette = Palette(40, 8, 1, 2, {0x00, 0x03, 0, 0});
    short_palette.palette.resize(3);

    // Literal pixels past the row's end are refused, unlike runs, which the variants above show
    // being cut. The moves overstep by the two directions in turn: 5 columns right in a 4-pixel
    // row, and 3 rows up in a picture of 2. The streams that break off do so in different places,
    // after a row's end, among literals, inside a move and after a lone count byte, and the reason
    // has to tell where.
    return {
        {"rle8_literal_past_row_end", Rle8(2, 2, {0, 3, 1, 2, 3, 0, 0, 1}),
         "3 literal pixels at row 0, column 0 go past the end"},
        {"rle4_literal_past_row_end", Palette(40, 3, 1, 4, {1, 0x11, 0, 3, 0x12, 0x30, 0, 1}, 2),
         "go past the end of the 3-pixel row"},
        {"rle8_move_past_right_edge", Rle8(4, 2, {0, 2, 5, 0, 0, 1}),
         "a move goes outside the picture"},
        {"rle8_move_past_top", Rle8(4, 2, {0, 2, 0, 3, 0, 1}), "a move goes outside the picture"},
        {"rle8_pixels_above_last_row", Rle8(2, 2, {0, 0, 0, 0, 1, 1, 0, 1}), "past the last row"},
        {"rle8_ends_without_end_code", Rle8(2, 2, {2, 1, 0, 0}),
         "ends at row 1, column 0, before the end-of-picture code"},
        {"rle8_ends_inside_literal", Rle8(4, 1, {0, 4, 1, 2}), "ends inside 4 literal pixels"},
        {"rle8_ends_inside_move", Rle8(4, 2, {0, 2, 1}), "ends inside a move"},
        {"rle8_ends_inside_a_code", Rle8(4, 2, {2, 1, 2}),
         "column 2, before the end-of-picture code"},
        {"rle24_ends_inside_run", rle24_cut, "ends inside a run"},
        {"rle8_no_data", no_data, "file ends before the run-length coded pixels"},
        {"rle8_index_beyond_palette", beyond_palette, "colour index 9 is beyond the 4-colour"},
        {"rle_top_down", top_down, "cannot run top-down"},
        {"two_planes", planes, "2 colour planes"},
        {"palette2_index_beyond_palette", short_palette,
         "colour index 3 is beyond the 3-colour palette"},
        {"rgb16_empty_blue_mask", Masked(40, 2, 16, 3, {0xFF00, 0x00FF, 0}, {0, 0, 0, 0}),
         "the blue bit mask is empty"},
        {"rgb16_masks_overlap", Masked(40, 2, 16, 3, {0xFF00, 0x0FF0, 0x000F}, {0, 0, 0, 0}),
         "the red and green bit masks overlap"},
        {"rgb16_mask_past_pixel", Masked(40, 2, 16, 3, {0xF8000, 0x07E0, 0x001F}, {0, 0, 0, 0}),
         "reaches past the 16-bit pixel"},
        {"rle4_with_8_bits", Palette(40, 2, 1, 8, {2, 1, 0, 1}, 2), "unsupported compression 2"},
        {"huffman_os2", Palette(64, 8, 1, 1, {0, 0, 0, 0}, 3), "OS/2 Huffman"},
        {"embedded_png", Palette(124, 8, 1, 0, {0, 0, 0, 0}, 5), "an embedded PNG"},
    };
}

class DamagedBmp : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedBmp, IsRefusedWithAReason) {
    const Damaged& d = GetParam();
    const Bytes bytes = AssembleBmp(d.layout);
    const Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), {});
    ASSERT_FALSE(decoded.ok()) << "decoded to " << decoded->image.width() << " x "
                               << decoded->image.height();
    // Here the prefix is matched at the start, apart from the fragment on the next line, so that
    // each refusal names the format whatever the cause.
    EXPECT_EQ(decoded.reason().rfind("cannot read BMP: ", 0), 0u) << decoded.reason();
    EXPECT_NE(decoded.reason().find(d.reason), std::string::npos)
        << "expected a reason with \"" << d.reason << "\", got \"" << decoded.reason() << "\"";
}

// The same files through the whole program: the decoder's reason must arrive unchanged behind the
// program and file names, on a single line, with exit code 1.
TEST_P(DamagedBmp, ProgramFailsCleanlyAndLeavesNoFile) {
    const Damaged& d = GetParam();
    TempDir dir;
    const std::string input = dir / "input.bmp";
    WriteFile(input, AssembleBmp(d.layout));
    const RunResult result = RunFilterhost({input, dir / "output.bmp"});
    EXPECT_EQ(result.exit_code, 1) << result;
    EXPECT_EQ(result.err.rfind("filterhost: " + input + ": cannot read BMP: ", 0), 0u) << result;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
    // The input alone may remain in the folder, so neither an empty output.bmp nor a temporary
    // file is tolerated.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"input.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Bmp, DamagedBmp, ::testing::ValuesIn(DamagedFiles()),
                         [](const ::testing::TestParamInfo<Damaged>& info) {
                             return std::string(info.param.name);
                         });

// A palette larger than the depth can index is read when the file holds it: only the first
// entries can be used.
TEST(BmpPalette, OversizedPaletteInTheFileIsRead) {
    Layout l = Palette(40, 2, 1, 1, {0x40, 0, 0, 0});
    // resize keeps the four colours of kPalette and appends 296 fillers. Pixels are 1 bit, so only
    // entries 0 and 1 can be used, and a filler colour in the result would mean the palette was
    // read from the wrong place.
    l.palette.resize(300, Rgb{1, 2, 3});
    const Bytes bytes = AssembleBmp(l);
    const Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), {});
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(SamePicture(Expect(2, 1, {P0, P1}, false), FromImage(decoded->image)));
}

// ImageMagick's RLE8 writer pads odd rows with a run past the row's end; the file reads as the
// same picture stored without compression.
TEST(BmpFromImageMagick, OddWidthRle8ReadsAsItsUncompressedTwin) {
    // The shell's exit status tells whether the tool is there; its output is discarded. Without it
    // the test is skipped, not failed.
    if (std::system("convert -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    TempDir dir;
    // An odd width is essential, since the padding run appears only in rows whose length is odd.
    WriteFile(dir / "source.png", Encode(PhotoPicture(101, 9), kPngFormat));
    // At most 200 colours, so that each pixel fits an 8-bit index. The paths are quoted because
    // the command goes through a shell.
    const std::string palette = "convert '" + (dir / "source.png") + "' -colors 200 -type palette";
    for (const char* compression : {"RLE", "None"}) {
        // The BMP3: prefix selects the format by name instead of leaving it to the file extension,
        // and the compression's name doubles as the name of the output.
        const std::string command = palette + " -compress " + compression +
                                    " 'BMP3:" + (dir / (std::string(compression) + ".bmp")) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const Bytes rle = ReadFile(dir / "RLE.bmp");
    const Bytes plain = ReadFile(dir / "None.bmp");
    const Expected<DecodedPicture> from_rle = DecodeImage(rle.data(), rle.size(), {});
    const Expected<DecodedPicture> from_plain = DecodeImage(plain.data(), plain.size(), {});
    ASSERT_TRUE(from_rle.ok()) << from_rle.reason();
    ASSERT_TRUE(from_plain.ok()) << from_plain.reason();
    EXPECT_TRUE(SamePicture(FromImage(from_plain->image), FromImage(from_rle->image)));
}

// Some writers leave out the last row's padding but give the padded sizes in the header: the
// file still reads. A byte less is a file cut short.
TEST(BmpLength, LastRowPaddingMayBeMissing) {
    Layout l = Masked(40, 1, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0});
    l.height = 2;
    Bytes bytes = AssembleBmp(l);
    // Offset 14 skips the file header and 20 more bytes lead to the image size field. Two rows of
    // three bytes plus one of padding make 8, while the file is about to hold only 7.
    PutLittle32(bytes, 14 + 20, 8);  // biSizeImage: both rows padded
    // Drops the padding byte of the last stored row, which is the top row of the picture. All
    // pixel bytes are still there.
    bytes.pop_back();
    Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), {});
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(
        SamePicture(Expect(1, 2, {0x060504FF, 0x030201FF}, false), FromImage(decoded->image)));

    // This second byte is the red value of the top pixel, 6, so now real data are missing and the
    // file has to be refused.
    bytes.pop_back();
    decoded = DecodeImage(bytes.data(), bytes.size(), {});
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.reason().find("cannot read BMP: "), std::string::npos) << decoded.reason();
}

// ---- metadata ---------------------------------------------------------------------------------

Bytes EncodeBmp(const Image& image, const Metadata& metadata) {
    // Default options, so the tests built on this see the writer's own choice of header, depth and
    // palette.
    return EncodeWith(image, metadata, kBmpFormat, EncodeOptions{});
}

DecodedPicture DecodeOk(const Bytes& bytes) {
    Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), {});
    if (!decoded) {
        ADD_FAILURE() << decoded.reason();
        // A 1 x 1 black picture stands in after a failure, so that callers can use the image and
        // metadata without checking. The test has already failed by then.
        return DecodedPicture{ToImage(Picture{1, 1, Bytes(3), {}}), {}, {}};
    }
    // Moves the picture out explicitly; a plain return of *decoded would copy it, because the
    // dereferenced value is not itself a local variable.
    return std::move(*decoded);
}

std::uint32_t U32At(const Bytes& b, std::size_t at) {
    // Puts four little-endian bytes together, the order of each BMP header field, independently of
    // the host's own order. The range is not checked, so at + 3 must lie inside `b`.
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}

// An RGB profile as far as a BMP writer looks: the colour space at byte 16.
Bytes FakeProfile(const char* colour_space, std::size_t size) {
    // `size` must be at least 20, because the four letters are copied to bytes 16 to 19.
    Bytes profile(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Neighbouring bytes differ (1, 8, 15, ...), so a profile read from an offset one byte off
        // would not compare equal.
        profile[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    std::memcpy(profile.data() + 16, colour_space, 4);
    return profile;
}

TEST(BmpProfile, EmbeddedProfileIsReadFromItsOffset) {
    Layout l = Masked(124, 1, 24, 0, {}, {1, 2, 3, 0});
    // Without this tag in the colour space field, the offset and size in the header do not
    // announce an embedded profile.
    l.colour_space = 0x4D424544;  // 'MBED'
    l.profile = FakeProfile("RGB ", 333);
    const DecodedPicture decoded = DecodeOk(AssembleBmp(l));
    EXPECT_EQ(decoded.metadata.icc_profile, l.profile);
    EXPECT_TRUE(decoded.notes.empty());
}

TEST(BmpProfile, ProfileOutsideTheFileIsLeftOutWithANote) {
    Layout l = Masked(124, 1, 24, 0, {}, {1, 2, 3, 0});
    l.colour_space = 0x4D424544;
    l.profile = FakeProfile("RGB ", 64);
    Bytes bytes = AssembleBmp(l);
    // The profile size field lies 116 bytes into the header, after the 14-byte file header. The
    // profile really has 64 bytes, so this is the smallest possible overrun.
    PutLittle32(bytes, 14 + 116, 65);  // one byte more than the file holds
    // A bad profile must not cost the user the picture: decoding succeeds, and the loss is told in
    // exactly one note.
    const DecodedPicture decoded = DecodeOk(bytes);
    EXPECT_TRUE(decoded.metadata.icc_profile.empty());
    ASSERT_EQ(decoded.notes.size(), 1u);
    EXPECT_NE(decoded.notes[0].find("colour profile"), std::string::npos) << decoded.notes[0];
}

TEST(BmpProfile, RoundTripsThroughTheWriterInAV5Header) {
    // Alpha changes the pixel format the writer picks, and with it the place where the profile
    // starts, so both cases are tried.
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Picture picture = PatternPicture(5, 3, alpha);
        Metadata metadata;
        metadata.icc_profile = FakeProfile("RGB ", 501);
        const Bytes bytes = EncodeBmp(ToImage(picture), metadata);
        ASSERT_GT(bytes.size(), 14u + 124u);
        EXPECT_EQ(U32At(bytes, 14), 124u);
        EXPECT_EQ(U32At(bytes, 14 + 56), 0x4D424544u);  // embedded
        // The file size field at offset 2 has to count the profile as well as the headers and
        // pixels.
        EXPECT_EQ(U32At(bytes, 2), bytes.size());
        const DecodedPicture decoded = DecodeOk(bytes);
        EXPECT_EQ(decoded.metadata.icc_profile, metadata.icc_profile);
        EXPECT_TRUE(SamePicture(picture, FromImage(decoded.image)));

        // And again, from what was read.
        const DecodedPicture again = DecodeOk(EncodeBmp(decoded.image, decoded.metadata));
        // The second pass feeds the decoder's own output back to the writer, so a profile that
        // gained or lost padding on reading would show here.
        EXPECT_EQ(again.metadata.icc_profile, metadata.icc_profile);
    }
}

// BMP's header declares any profile one of RGB values.
TEST(BmpProfile, ProfileThatCannotDescribeRgbIsNotWritten) {
    for (const char* space : {"GRAY", "CMYK"}) {
        SCOPED_TRACE(space);
        Metadata metadata;
        metadata.icc_profile = FakeProfile(space, 200);
        Image image = ToImage(PatternPicture(2, 2));
        std::vector<std::string> notes;
        // The image passes through PrepareOutput before the writer, as its output format is BMP.
        // The checks look at the file that results and do not depend on which of the two steps
        // drops the profile.
        PrepareOutput(image, metadata, kBmpFormat, PictureSettings{}, notes);
        const Bytes bytes = EncodeBmp(image, metadata);
        // Size 40 is the plain header, which has no profile fields at all.
        EXPECT_EQ(U32At(bytes, 14), 40u);
        EXPECT_TRUE(DecodeOk(bytes).metadata.icc_profile.empty());
    }
}

TEST(BmpProfile, LinkedProfileIsLeftOutWithANote) {
    Layout l = Masked(124, 1, 24, 0, {}, {1, 2, 3, 0});
    l.colour_space = 0x4C494E4B;  // 'LINK'
    // For a linked profile the data are a file name ending in a zero byte, not the profile itself.
    l.profile = {'a', '.', 'i', 'c', 'c', 0};
    const DecodedPicture decoded = DecodeOk(AssembleBmp(l));
    EXPECT_TRUE(decoded.metadata.icc_profile.empty());
    EXPECT_EQ(decoded.notes.size(), 1u);
}

// filterhost run on a BMP Suite file, BMP to BMP; the output's bytes.
Bytes ThroughFilterhost(const std::string& suite_file) {
    TempDir dir;
    WriteFile(dir / "in.bmp", ReadFile(std::string(BMPSUITE_DIR) + "/" + suite_file));
    const RunResult result = RunFilterhost({dir / "in.bmp", dir / "out.bmp"});
    EXPECT_EQ(result.exit_code, 0) << result;
    // Returns no bytes when the run failed. That is why the callers assert a size above 54, the
    // 14-byte file header plus the smallest header written, before they read fields at fixed
    // offsets.
    return result.exit_code == 0 ? ReadFile(dir / "out.bmp") : Bytes{};
}

// The filter only moves pixels: what a real BMP carries goes through filterhost unchanged.
TEST(BmpThroughFilterhost, KeepsTheProfile) {
    const Bytes input = ReadFile(BMPSUITE_DIR "/q/rgb24prof.bmp");
    // The profile offset in the header counts from the start of that header and not of the file,
    // so the 14 bytes of the file header are added.
    const std::size_t at = 14 + U32At(input, 14 + 112);
    // Cut out of the input by hand with the size field at 116, so the expected value does not come
    // from the reader under test.
    const Bytes profile(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(at + U32At(input, 14 + 116)));
    const Bytes output = ThroughFilterhost("q/rgb24prof.bmp");
    ASSERT_GT(output.size(), 54u);
    EXPECT_EQ(DecodeOk(output).metadata.icc_profile, profile);
}

TEST(BmpThroughFilterhost, KeepsTheResolution) {
    const Bytes output = ThroughFilterhost("g/pal8nonsquare.bmp");  // 2835 x 1417 per metre
    ASSERT_GT(output.size(), 54u);
    // The horizontal density is 24 bytes into the header and the vertical one 28. The two differ
    // in this file, so swapped fields would be noticed.
    EXPECT_EQ(U32At(output, 14 + 24), 2835u);
    EXPECT_EQ(U32At(output, 14 + 28), 1417u);
}

TEST(BmpThroughFilterhost, KeepsGreyAsAGreyPalette) {
    const Bytes output = ThroughFilterhost("g/pal8gs.bmp");
    ASSERT_GT(output.size(), 54u);
    // Byte 28 is the low byte of the bits per pixel: 14 for the file header and 14 into the next.
    EXPECT_EQ(output[28], 8);
    EXPECT_TRUE(DecodeOk(output).image.is_grey());
}

struct ResolutionCase {
    const char* name;
    std::optional<Resolution> given;
    // What the header fields must hold, where 0 stands for a density that is not given.
    std::uint32_t x_per_metre;
    std::uint32_t y_per_metre;
    // Differs from `given` wherever the unit or the rounding to whole pixels per metre changes the
    // numbers.
    std::optional<Resolution> read_back;
};

TEST(BmpResolution, WrittenAsPixelsPerMetreAndReadBackInCentimetres) {
    using Unit = Resolution::Unit;
    // 72 per inch is 72 / 0.0254 = 2834.6 per metre, stored as 2835 and read back as 28.35 per
    // centimetre. 150 per inch is 5905.5, stored as 5906, so a writer that truncates would fail. A
    // bare aspect ratio has no unit to convert, so zeros are written and nothing is read back.
    const ResolutionCase cases[] = {
        {"72_dpi", Resolution{Unit::kInch, 72, 72}, 2835, 2835,
         Resolution{Unit::kCentimetre, 28.35, 28.35}},
        {"300_by_150_dpi", Resolution{Unit::kInch, 300, 150}, 11811, 5906,
         Resolution{Unit::kCentimetre, 118.11, 59.06}},
        {"per_centimetre", Resolution{Unit::kCentimetre, 28.35, 14.17}, 2835, 1417,
         Resolution{Unit::kCentimetre, 28.35, 14.17}},
        {"aspect_only", Resolution{Unit::kNone, 1, 2}, 0, 0, std::nullopt},
        {"none", std::nullopt, 0, 0, std::nullopt},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Metadata metadata;
        metadata.resolution = c.given;
        const Bytes bytes = EncodeBmp(ToImage(PatternPicture(3, 2)), metadata);
        EXPECT_EQ(U32At(bytes, 14 + 24), c.x_per_metre);
        EXPECT_EQ(U32At(bytes, 14 + 28), c.y_per_metre);
        const std::optional<Resolution> read = DecodeOk(bytes).metadata.resolution;
        // Must be an ASSERT: the lines below dereference c.read_back whenever `read` holds a
        // value.
        ASSERT_EQ(read.has_value(), c.read_back.has_value());
        if (read) {
            EXPECT_EQ(read->unit, Unit::kCentimetre);
            EXPECT_DOUBLE_EQ(read->x, c.read_back->x);
            EXPECT_DOUBLE_EQ(read->y, c.read_back->y);
        }
    }
}

TEST(BmpResolution, NegativeDensityIsLeftOutWithANote) {
    Layout l = Masked(40, 1, 24, 0, {}, {1, 2, 3, 0});
    // Only one axis is negative, yet the whole resolution is dropped: half a density is not
    // reported.
    l.x_per_metre = -2835;
    l.y_per_metre = 2835;
    const DecodedPicture decoded = DecodeOk(AssembleBmp(l));
    EXPECT_FALSE(decoded.metadata.resolution.has_value());
    EXPECT_EQ(decoded.notes.size(), 1u);
}

// ---- grey -------------------------------------------------------------------------------------

Picture GreyPicture(std::int32_t w, std::int32_t h) {
    Picture p{w, h, Bytes(3 * static_cast<std::size_t>(w) * h), {}};
    for (std::size_t i = 0; i < p.rgb.size() / 3; ++i) {
        // Steps of 37 modulo 256 do not repeat within 256 pixels, so in these small pictures each
        // pixel has its own grey and a misplaced one is seen.
        p.rgb[3 * i] = p.rgb[3 * i + 1] = p.rgb[3 * i + 2] = static_cast<std::uint8_t>(i * 37);
    }
    return p;
}

TEST(BmpGrey, GreyPaletteFileIsGrey) {
    // 0x1B holds the indices 0, 1, 2 and then 3, but the row is three pixels wide, so entry 3 is
    // never used by a pixel.
    Layout l = Palette(40, 3, 1, 2, {0x1B, 0, 0, 0});
    l.palette = {{0, 0, 0}, {90, 90, 90}, {255, 255, 255}, {7, 7, 7}};
    EXPECT_TRUE(DecodeOk(AssembleBmp(l)).image.is_grey());
    l.palette[3] = {7, 7, 8};  // one colour, even unused, is enough to make it a colour file
    EXPECT_FALSE(DecodeOk(AssembleBmp(l)).image.is_grey());
}

TEST(BmpGrey, GreyImageIsWrittenWithAGreyPaletteAndStaysGrey) {
    const Picture picture = GreyPicture(7, 3);  // rows of 7 bytes are padded to 8
    Image image = ToImage(picture);
    // The flag is set explicitly, since the test is about an image marked as grey and not about
    // equal channels being discovered.
    image.set_grey(true);
    const Bytes bytes = EncodeBmp(image, {});
    // File header, info header, 256 palette entries of four bytes and three rows of 8: 14 + 40 +
    // 1024 + 24 = 1102.
    ASSERT_EQ(bytes.size(), 14u + 40u + 1024u + 8u * 3u);
    EXPECT_EQ(bytes[28], 8);
    EXPECT_EQ(U32At(bytes, 14 + 32), 256u);
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Entry i is blue, green and red all equal to i with a zero fourth byte, so a pixel's
        // index is its grey value itself.
        ASSERT_EQ(U32At(bytes, 54 + 4 * i), i * 0x010101u) << "palette entry " << i;
    }
    const DecodedPicture decoded = DecodeOk(bytes);
    EXPECT_TRUE(decoded.image.is_grey());
    EXPECT_TRUE(SamePicture(picture, FromImage(decoded.image)));
}

TEST(BmpGrey, GreyWithAlphaKeepsItsAlpha) {
    Picture picture = GreyPicture(4, 2);
    // Both ends of the range, the near-transparent 1 and values between, so that alpha reduced to
    // on and off would be caught.
    picture.alpha = {0, 50, 100, 255, 255, 255, 0, 1};
    Image image = ToImage(picture);
    image.set_grey(true);
    const Bytes bytes = EncodeBmp(image, {});
    // An 8-bit grey palette file has no place for alpha, so the writer has to go to 32 bits even
    // for a grey image.
    EXPECT_EQ(bytes[28], 32);
    EXPECT_TRUE(SamePicture(picture, FromImage(DecodeOk(bytes).image)));
}

// 32-bit BI_RGB leaves the fourth byte's meaning open, and Windows' own codec takes alpha
// from V5 files only: bit masks in a V5 header say it is alpha to every reader.
TEST(BmpWriter, AlphaGoesIntoAV5HeaderWithBitMasks) {
    const Bytes bytes = EncodeBmp(ToImage(PatternPicture(3, 2, true)), {});
    // The pixels begin right after the header, at 138: the masks are part of the V5 header and are
    // not repeated behind it.
    EXPECT_EQ(U32At(bytes, 10), 14u + 124u);
    EXPECT_EQ(U32At(bytes, 14), 124u);
    EXPECT_EQ(bytes[28], 32);
    EXPECT_EQ(U32At(bytes, 30), 3u);  // BI_BITFIELDS
    // The masks start 40 bytes into the header, at 54, in the order red, green, blue, alpha. As
    // little-endian words they describe pixels stored as blue, green, red, alpha.
    EXPECT_EQ(U32At(bytes, 54), 0x00FF0000u);
    EXPECT_EQ(U32At(bytes, 58), 0x0000FF00u);
    EXPECT_EQ(U32At(bytes, 62), 0x000000FFu);
    EXPECT_EQ(U32At(bytes, 66), 0xFF000000u);
    EXPECT_EQ(U32At(bytes, 70), 0x73524742u);  // sRGB
    EXPECT_EQ(U32At(bytes, 14 + 112), 0u);     // no profile
    EXPECT_EQ(U32At(bytes, 14 + 116), 0u);
    // Rows of four-byte pixels are always a multiple of four long, so 3 x 2 pixels add exactly 24
    // bytes and no padding.
    EXPECT_EQ(bytes.size(), 14u + 124u + 4u * 3u * 2u);
}

}  // namespace
}  // namespace filterhost::test
