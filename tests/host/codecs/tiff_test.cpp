// TIFF through libtiff: every layout a TIFF writer commonly produces decodes to the values it
// stores, what the host writes decodes back exactly with its metadata, and damaged files are a
// reason. Input files are written here with libtiff itself.

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bad_input_cases.h"
#include "codecs/image_codec.h"
#include "host_test_support.h"
#include "pipeline/picture_preparation.h"
#include "pixels/cmyk_to_rgb.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// Builds TIFF files of many layouts, decodes them with the host and compares the pixels, tags and
// notes; it also encodes with the host and looks at the result through libtiff. For the layout
// tests, StoredPixel yields both the samples to store and the picture the host should give back.
// WriteTiffFile packs those samples into strips or tiles, and MakeTiff hands the file on as bytes.
// Where libtiff would not write a layout, RawTiff assembles the bytes itself. The end-to-end tests
// run the filterhost program on files in a temporary directory, and TiffBadFiles supplies damaged
// and oversized files to callers outside the anonymous namespace.
enum class Alpha { kNone, kAssociated, kUnassociated };

// The test table fills this struct by position, so the order of the fields is part of every case;
// a new field belongs at the end, with a default that leaves the existing cases as they are.
struct TiffKind {
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t bits = 8;
    Alpha alpha = Alpha::kNone;
    // With COMPRESSION_JPEG the file is tagged YCbCr although `photometric` stays RGB, which here
    // describes the samples handed to libtiff.
    std::uint16_t compression = COMPRESSION_NONE;
    bool separate = false;
    bool tiled = false;
    // Five rows cut a 21-row picture into four full strips and one of a single row. JPEG strips
    // need a multiple of 8 rows when chroma is not subsampled, so the JPEG case sets 16.
    std::uint32_t rows_per_strip = 5;
    int pages = 1;
    std::uint16_t extra = 0;  // unspecified samples after the colours and alpha
};

// The value a picture's 8-bit sample is stored as at `bits`: 16-bit samples get a low byte
// that varies, so that rounding shows.
std::uint32_t Stored(std::uint8_t value, int bits, std::int32_t x, std::int32_t y) {
    if (bits == 16) {
        // The picture's sample becomes the high byte and the position gives the low one: 200 at
        // (1, 2) is stored as 200 * 256 + 65 = 51265.
        return value * 256u + static_cast<std::uint32_t>((x * 31 + y * 17) & 255);
    }
    // Lower depths keep the top bits: 200 is stored as 12 at 4 bits and as 1 at 1 bit. At 8 bits
    // the shift is zero.
    return value >> (8 - bits);
}

// What the host must decode a stored sample to, worked out apart from its code: 16-bit
// samples stay as they are (and rgb16 holds them), lower depths are scaled to 8 bits.
std::uint32_t ExpectedValue(std::uint32_t stored, int bits) {
    if (bits == 16) {
        return stored;
    }
    // The largest stored value must map to 255, so the scale is 255 / max rather than a shift: at
    // 4 bits, 12 becomes 12 * 255 / 15 = 204, where a shift would give 192.
    const double max = (1 << bits) - 1;
    return static_cast<std::uint32_t>(std::lround(stored * 255.0 / max));
}

// Whether the host keeps the kind's samples at 16 bits.
bool Kept16(const TiffKind& kind) {
    // Palette samples are indices into a colour table, not colours, and the JPEG codec used here
    // holds 8 bits a sample, so neither counts as a 16-bit picture.
    return kind.bits == 16 && kind.photometric != PHOTOMETRIC_PALETTE &&
           kind.compression != COMPRESSION_JPEG;
}

// Grey of either polarity and palette files store one colour sample a pixel. This is not the
// sample count of the file, which adds alpha and the extra samples.
int Colours(const TiffKind& kind) { return kind.photometric == PHOTOMETRIC_RGB ? 3 : 1; }

// The samples of pixel (x, y) as the file stores them, and what the host should decode.
std::vector<std::uint32_t> StoredPixel(const Picture& picture, const TiffKind& kind, std::int32_t x,
                                       std::int32_t y, Picture& expected) {
    // `expected` must already have the picture's size, with rgb16 and alpha16 sized when Kept16
    // holds; this function writes one pixel into it and grows nothing. A kind with alpha needs a
    // picture that has alpha too.
    const std::uint8_t* p = picture.Rgb(x, y);
    const std::uint32_t max = (1u << kind.bits) - 1;
    std::vector<std::uint32_t> samples;
    const std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
    std::uint32_t e[3];
    // Alpha is brought to the file's depth first, as the premultiplying below works in stored
    // units. Without alpha it counts as fully opaque.
    const std::uint32_t a = picture.has_alpha() ? Stored(picture.alpha[i], kind.bits, x, y) : max;
    // The stored sample is the index, unscaled, so the depth must be at least 4 bits to hold 0 to
    // 15. The expected colour is the picture's own, since the colour map written by WriteTiffFile
    // holds the same colours.
    if (kind.photometric == PHOTOMETRIC_PALETTE) {
        samples.push_back(static_cast<std::uint32_t>((x / 3 + y / 2) % 16));  // PalettePicture's
        e[0] = p[0], e[1] = p[1], e[2] = p[2];
    } else {
        for (int c = 0; c < Colours(kind); ++c) {
            std::uint32_t s = Stored(p[c], kind.bits, x, y);
            if (kind.alpha == Alpha::kAssociated) {
                // Associated alpha stores the colour already multiplied by it, and the rounding
                // loses detail, so the expected value is worked back from the stored one. At 8
                // bits, colour 200 with alpha 100 is stored as 78 and comes back as 78 * 255 / 100
                // = 199, not 200. Under alpha 0 nothing of the colour is left, so 0 is expected,
                // which also avoids dividing by zero.
                s = static_cast<std::uint32_t>(std::lround(s * static_cast<double>(a) / max));
                e[c] = a == 0 ? 0
                              : ExpectedValue(std::min<std::uint32_t>(
                                                  max, static_cast<std::uint32_t>(std::lround(
                                                           s * static_cast<double>(max) / a))),
                                              kind.bits);
            } else {
                e[c] = ExpectedValue(s, kind.bits);
            }
            // Min-is-white files store the inverse, while `e` was taken from the value before
            // inverting: at 1 bit, a white sample of 1 is stored as 0 and is still expected as
            // 255.
            samples.push_back(kind.photometric == PHOTOMETRIC_MINISWHITE ? max - s : s);
        }
        // The host's pictures hold three colours a pixel even when the file has one, so the grey
        // value is repeated.
        if (Colours(kind) == 1) {
            e[1] = e[2] = e[0];
        }
    }
    for (int c = 0; c < 3; ++c) {
        // Kinds kept at 16 bits get just their 16-bit samples here; WriteTiffFile fills in the
        // 8-bit ones after the last pixel.
        if (Kept16(kind)) {
            expected.rgb16[3 * i + c] = static_cast<std::uint16_t>(e[c]);
        } else {
            expected.Rgb(x, y)[c] = static_cast<std::uint8_t>(e[c]);
        }
    }
    // Alpha has to follow the colours directly and come before the extra samples, the order in
    // which WriteTiffFile lists them in the ExtraSamples tag.
    if (kind.alpha != Alpha::kNone) {
        samples.push_back(a);
        if (Kept16(kind)) {
            expected.alpha16[i] = static_cast<std::uint16_t>(a);
        } else {
            expected.alpha[i] = static_cast<std::uint8_t>(ExpectedValue(a, kind.bits));
        }
    }
    // Extra samples carry values nothing should show.
    for (int e = 0; e < kind.extra; ++e) {
        samples.push_back(static_cast<std::uint32_t>(x * 7 + y * 3 + e) & max);
    }
    return samples;
}

// Samples narrower than a byte are packed from the high bit down, as TIFF's default fill order
// wants. 16-bit ones are copied in the machine's byte order, which is also the order libtiff gives
// a new file.
void PackSample(std::vector<std::uint8_t>& row, std::size_t index, std::uint32_t value, int bits) {
    if (bits == 16) {
        const std::uint16_t v = static_cast<std::uint16_t>(value);
        std::memcpy(row.data() + 2 * index, &v, 2);
        return;
    }
    const std::size_t bit = index * static_cast<std::size_t>(bits);
    // The bits are ORed in, so the row must start out zeroed and each sample may be packed once.
    // With 4 bits, index 3 begins at bit 12: byte 1, shifted by 0, the low half. The value must
    // fit in `bits`, or it would spill into its neighbours.
    row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - bits - bit % 8));
}

// Writes `picture` as `kind` with libtiff, into `path`; `expected` is what it should decode to.
void WriteTiffFile(const std::string& path, const Picture& picture, const TiffKind& kind,
                   Picture& expected) {
    // Starting from a copy gives `expected` its size and its vectors; the page loop then
    // overwrites the samples. The ASSERT macros return without a value, so this function must be
    // void and passes its picture back through the reference.
    expected = picture;
    if (kind.alpha == Alpha::kNone) {
        expected.alpha.clear();
    }
    // StoredPixel writes to these vectors by index, so they need their full size before the page
    // loop. The alpha one stays empty for a kind without alpha, as the 8-bit alpha was cleared
    // just above.
    if (Kept16(kind)) {
        expected.rgb16.resize(expected.rgb.size());
        expected.alpha16.resize(expected.alpha.size());
    }
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const int colours = Colours(kind);
    const std::uint16_t samples =
        static_cast<std::uint16_t>(colours + (kind.alpha == Alpha::kNone ? 0 : 1) + kind.extra);
    const std::uint32_t w = static_cast<std::uint32_t>(picture.width);
    const std::uint32_t h = static_cast<std::uint32_t>(picture.height);
    // TIFFWriteDirectory leaves an empty directory behind, so the tags have to be set again for
    // each page. The pages hold the same picture, and a later page writes the same values into
    // `expected` as the first.
    for (int page = 0; page < kind.pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        // Choosing the codec is what makes its own settings known to libtiff, so the JPEG quality
        // and colour mode further down would be refused if they came before this.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, kind.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                     kind.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        if (kind.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            // Full chroma, so that the pattern's fine colour detail survives closely.
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
            // With this mode libtiff takes RGB rows and converts them to YCbCr itself, so the
            // packing code below needs no case for JPEG.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind.photometric);
        }
        // Samples beyond what the photometric tag explains must be declared. One list covers alpha
        // and the unspecified samples, and its length must equal `samples` minus the colours.
        if (kind.alpha != Alpha::kNone || kind.extra > 0) {
            std::vector<std::uint16_t> extra(kind.extra, EXTRASAMPLE_UNSPECIFIED);
            if (kind.alpha != Alpha::kNone) {
                // The alpha entry goes to the front, since StoredPixel emits alpha ahead of the
                // extra samples; in any other place the reader would take an unspecified sample
                // for alpha.
                extra.insert(extra.begin(), kind.alpha == Alpha::kAssociated
                                                ? EXTRASAMPLE_ASSOCALPHA
                                                : EXTRASAMPLE_UNASSALPHA);
            }
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()),
                         extra.data());
        }
        if (kind.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<std::uint16_t> map[3];
            for (auto& m : map) {
                // libtiff reads 2 to the power of `bits` entries from each array, using the depth
                // set above, so the arrays need that full length: 16 entries at 4 bits, 256 at 8.
                // Entries past the sixteen colours stay zero and no pixel points at them.
                m.assign(std::size_t{1} << kind.bits, 0);
            }
            for (int c = 0; c < 16; ++c) {  // PalettePicture's colours, 16-bit
                // Multiplying by 257 repeats the byte in both halves, so that reducing the 16-bit
                // entry to 8 bits gives back the exact colour: 11 becomes 2827, or 0x0B0B.
                map[0][c] = static_cast<std::uint16_t>(((c * 37 + 11) & 255) * 257);
                map[1][c] = static_cast<std::uint16_t>(((255 - c * 23) & 255) * 257);
                map[2][c] = static_cast<std::uint16_t>((c * 91 & 255) * 257);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        }
        // From here on strips and tiles share one path: a strip is a piece as wide as the picture
        // and `band` rows high, so the loop over `left` runs once for it.
        std::uint32_t band = kind.rows_per_strip;
        std::uint32_t tile_width = w;
        if (kind.tiled) {
            // TIFF wants tile sides in multiples of 16. A 37 x 21 picture thus takes three tiles
            // across and two down, with the right and bottom ones partly outside it.
            tile_width = band = 16;
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile_width);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, band);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, band);
        }
        if (kind.pages > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, kind.pages);
        }

        // Every sample of the page, plane by plane, full rows; cut into strips or tiles below.
        const int planes = kind.separate ? samples : 1;
        // In separate planes a row holds one sample a pixel, otherwise all of them. Rows are
        // rounded up to whole bytes: 37 one-bit samples take 5 bytes.
        const std::size_t per_pixel = kind.separate ? 1 : samples;
        const std::size_t row_bytes = (w * per_pixel * kind.bits + 7) / 8;
        // Row y of a plane sits at plane * h + y. The zero fill is needed by PackSample, which ORs
        // its bits in.
        std::vector<std::vector<std::uint8_t>> rows(planes * h,
                                                    std::vector<std::uint8_t>(row_bytes));
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // StoredPixel returns the whole pixel at once, and its position in that list
                // decides the plane for separate files or the place within the pixel for
                // contiguous ones.
                const std::vector<std::uint32_t> values =
                    StoredPixel(picture, kind, static_cast<std::int32_t>(x),
                                static_cast<std::int32_t>(y), expected);
                for (std::size_t s = 0; s < values.size(); ++s) {
                    const std::size_t plane = kind.separate ? s : 0;
                    PackSample(rows[plane * h + y], kind.separate ? x : x * samples + s, values[s],
                               kind.bits);
                }
            }
        }
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t top = 0; top < h; top += band) {
                for (std::uint32_t left = 0; left < w; left += tile_width) {
                    // Tiles and the last strip are padded to their full size.
                    const std::size_t piece_row = (tile_width * per_pixel * kind.bits + 7) / 8;
                    // Zero-filled, so whatever a tile covers outside the picture is stored as
                    // zeros.
                    std::vector<std::uint8_t> piece(piece_row * band);
                    for (std::uint32_t r = 0; r < band && top + r < h; ++r) {
                        const auto& from = rows[plane * h + top + r];
                        // This division leaves no remainder: `left` is 0 for strips and a multiple
                        // of 16 for tiles, so a piece starts on a whole byte even at 1 bit a
                        // sample.
                        const std::size_t start = left * per_pixel * kind.bits / 8;
                        // The last tile of a row copies just what is left: for 8-bit RGB 37 pixels
                        // wide, the tile at 32 starts at byte 96 of 111 and takes 15 bytes, not
                        // 48.
                        std::memcpy(piece.data() + piece_row * r, from.data() + start,
                                    std::min(piece_row, row_bytes - start));
                    }
                    const auto sample = static_cast<std::uint16_t>(plane);
                    if (kind.tiled) {
                        // A tile is handed over at its full size, padding included, as TIFF has no
                        // short tiles.
                        TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, sample),
                                             piece.data(), static_cast<tmsize_t>(piece.size()));
                    } else {
                        // A strip passes just the rows that exist: with 21 rows in strips of 5,
                        // the one starting at row 20 is written as a single row.
                        const std::uint32_t rows_here = std::min(band, h - top);
                        TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, top, sample), piece.data(),
                                              static_cast<tmsize_t>(piece_row * rows_here));
                    }
                }
            }
        }
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    // Closing writes out what libtiff still holds, so it must come before the file is read back.
    TIFFClose(tif);
    if (Kept16(kind)) {
        // Until now the 8-bit samples were still those of the source picture; they are derived
        // here, after the last 16-bit sample has been set, so that both depths of `expected`
        // agree.
        expected.Fill8From16();
    }
}

// The bytes are read while `dir` is still in scope, so the result does not depend on the file
// staying on disk.
Bytes MakeTiff(const Picture& picture, const TiffKind& kind, Picture& expected) {
    TempDir dir;
    WriteTiffFile(dir / "in.tif", picture, kind, expected);
    return ReadFile(dir / "in.tif");
}

// Uses default EncodeOptions, so tests that call this also cover the default compression.
Bytes EncodeTiffBytes(const Image& image, const Metadata& metadata) {
    return EncodeWith(image, metadata, kTiffFormat, EncodeOptions{});
}

struct TiffCase {
    const char* name;
    TiffKind kind;
    double jpeg_mean_limit = 0;  // lossy compression: how close, on average
};

// GoogleTest finds this overload by its argument type and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }

class TiffKinds : public ::testing::TestWithParam<TiffCase> {};

// MakeTiff fills `expected` while it writes, so the comparison is with the values put into the
// file, after their loss to depth or premultiplying, and not with the source picture.
TEST_P(TiffKinds, DecodeToTheStoredValues) {
    const TiffCase& c = GetParam();
    const bool palette = c.kind.photometric == PHOTOMETRIC_PALETTE;
    // 37 x 21: partial tiles and strips, and rows that end inside a byte at low depths.
    const Picture picture =
        palette ? PalettePicture(37, 21, 16) : PatternPicture(37, 21, c.kind.alpha != Alpha::kNone);
    Picture expected;
    const Bytes file = MakeTiff(picture, c.kind, expected);
    Expected<DecodedPicture> decoded = DecodeBytes(file);
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    const Picture actual = FromImage(decoded->image);
    // A limit of zero asks for an exact match; a case with lossy compression must set one.
    if (c.jpeg_mean_limit > 0) {
        EXPECT_TRUE(ClosePicture(expected, actual, c.jpeg_mean_limit));
    } else {
        EXPECT_TRUE(SamePicture(expected, actual));
    }
    const bool grey = c.kind.photometric == PHOTOMETRIC_MINISBLACK ||
                      c.kind.photometric == PHOTOMETRIC_MINISWHITE;
    // A palette picture is not grey in this sense, whatever colours its table holds.
    EXPECT_EQ(decoded->image.is_grey(), grey);
    if (c.kind.pages > 1) {
        // The expected note has the page count written out, so a case with several pages must use
        // three.
        ASSERT_EQ(decoded->notes.size(), 1u);
        EXPECT_EQ(decoded->notes[0], "TIFF has 3 pages; only the first was read");
    } else {
        // The streamed text is evaluated just when the check fails, so notes[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(decoded->notes.empty()) << decoded->notes[0];
    }
}

constexpr std::uint16_t kRgb = PHOTOMETRIC_RGB;
constexpr std::uint16_t kBlack = PHOTOMETRIC_MINISBLACK;
constexpr std::uint16_t kWhite = PHOTOMETRIC_MINISWHITE;
constexpr std::uint16_t kPalette = PHOTOMETRIC_PALETTE;

// The values after the name go to TiffKind's fields in order. {kBlack, 8, Alpha::kNone,
// COMPRESSION_LZW, false, false, 21, 1, 300} is thus 8-bit grey in one 21-row strip, with 301
// samples a pixel. The names become part of the test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tiff, TiffKinds,
    ::testing::Values(
        TiffCase{"rgb8", {kRgb, 8}}, TiffCase{"rgb16", {kRgb, 16}},
        TiffCase{"rgba8_unassociated", {kRgb, 8, Alpha::kUnassociated}},
        TiffCase{"rgba8_associated", {kRgb, 8, Alpha::kAssociated}},
        TiffCase{"rgba16_unassociated", {kRgb, 16, Alpha::kUnassociated}},
        TiffCase{"rgba16_associated", {kRgb, 16, Alpha::kAssociated}},
        TiffCase{"grey1_min_is_white", {kWhite, 1}}, TiffCase{"grey4", {kBlack, 4}},
        TiffCase{"grey8", {kBlack, 8}}, TiffCase{"grey8_min_is_white", {kWhite, 8}},
        TiffCase{"grey16", {kBlack, 16}},
        TiffCase{"grey_alpha8", {kBlack, 8, Alpha::kUnassociated}},
        TiffCase{"grey_alpha16_associated", {kBlack, 16, Alpha::kAssociated}},
        TiffCase{"palette4", {kPalette, 4}}, TiffCase{"palette8", {kPalette, 8}},
        TiffCase{"rgb8_lzw", {kRgb, 8, Alpha::kNone, COMPRESSION_LZW}},
        TiffCase{"rgb8_deflate", {kRgb, 8, Alpha::kNone, COMPRESSION_ADOBE_DEFLATE}},
        TiffCase{"rgb8_packbits", {kRgb, 8, Alpha::kNone, COMPRESSION_PACKBITS}},
        TiffCase{"grey1_ccitt_g4", {kWhite, 1, Alpha::kNone, COMPRESSION_CCITTFAX4}},
        TiffCase{
            "rgb8_jpeg_ycbcr", {kRgb, 8, Alpha::kNone, COMPRESSION_JPEG, false, false, 16}, 3.0},
        TiffCase{"rgba8_planes", {kRgb, 8, Alpha::kUnassociated, COMPRESSION_NONE, true}},
        TiffCase{"rgb8_tiles", {kRgb, 8, Alpha::kNone, COMPRESSION_LZW, false, true}},
        TiffCase{"rgba16_tiles_planes",
                 {kRgb, 16, Alpha::kAssociated, COMPRESSION_ADOBE_DEFLATE, true, true}},
        TiffCase{"grey4_tiles", {kBlack, 4, Alpha::kNone, COMPRESSION_NONE, false, true}},
        TiffCase{"rgb8_one_strip", {kRgb, 8, Alpha::kNone, COMPRESSION_NONE, false, false, 21}},
        TiffCase{"three_pages", {kRgb, 8, Alpha::kNone, COMPRESSION_NONE, false, false, 5, 3}},
        // Extra samples beyond alpha are read past (contiguous) or never read (planes).
        TiffCase{"grey8_300_extra_one_strip",
                 {kBlack, 8, Alpha::kNone, COMPRESSION_LZW, false, false, 21, 1, 300}},
        TiffCase{"rgba16_associated_planes_extra",
                 {kRgb, 16, Alpha::kAssociated, COMPRESSION_LZW, true, false, 21, 1, 5}},
        TiffCase{"rgb8_planes_extra_tiles",
                 {kRgb, 8, Alpha::kUnassociated, COMPRESSION_NONE, true, true, 5, 1, 3}}),
    [](const ::testing::TestParamInfo<TiffCase>& info) { return std::string(info.param.name); });

// What the host writes decodes back exactly, grey staying grey and alpha staying alpha.
TEST(TiffWrite, RoundTripsEachKind) {
    struct Case {
        const char* name;
        bool alpha;
        bool grey;
    };
    for (const Case& c : {Case{"rgb", false, false}, Case{"rgba", true, false},
                          Case{"grey", false, true}, Case{"grey_alpha", true, true}}) {
        SCOPED_TRACE(c.name);
        Picture picture = PatternPicture(41, 23, c.alpha);
        if (c.grey) {
            // A grey file stores one sample a pixel, so the three colours must be equal
            // beforehand; otherwise green and blue could not come back and the exact comparison
            // would fail.
            for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
                picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
            }
        }
        Image image = ToImage(picture);
        image.set_grey(c.grey);
        const Bytes file = EncodeTiffBytes(image, Metadata{});
        Expected<DecodedPicture> decoded = DecodeBytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
        EXPECT_EQ(decoded->image.is_grey(), c.grey);

        // Samples per pixel as written: grey is one sample, alpha one more.
        TempDir dir;
        WriteFile(dir / "out.tif", file);
        // The tags are read with libtiff directly, so that an encoder and a decoder sharing the
        // same mistake cannot hide it from the pixel comparison.
        TIFF* tif = TIFFOpen((dir / "out.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t samples = 0;
        std::uint16_t compression = 0;
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(tif);
        // This gives 3 for rgb, 4 for rgba, 1 for grey and 2 for grey with alpha.
        EXPECT_EQ(samples, (c.grey ? 1 : 3) + (c.alpha ? 1 : 0));
        EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    }
}

// --compression: each method is what the file says, lossless ones give the pixels back exactly,
// and JPEG stores colour as YCbCr at the subsampling asked for (RGBA stays RGB, as YCbCr has no
// alpha).
TEST(TiffWrite, EachCompressionIsWrittenAndReadBack) {
    struct Kind {
        const char* name;
        bool alpha;
        bool grey;
    };
    // The host's option next to the Compression tag libtiff should report for it.
    struct Method {
        TiffCompression compression;
        std::uint16_t tag;
    };
    const Method methods[] = {{TiffCompression::kNone, COMPRESSION_NONE},
                              {TiffCompression::kLzw, COMPRESSION_LZW},
                              {TiffCompression::kDeflate, COMPRESSION_ADOBE_DEFLATE},
                              {TiffCompression::kJpeg, COMPRESSION_JPEG}};
    const struct {
        ChromaSubsampling subsampling;
        std::uint16_t across, down;
    } samplings[] = {{ChromaSubsampling::k444, 1, 1},
                     {ChromaSubsampling::k422, 2, 1},
                     {ChromaSubsampling::k420, 2, 2}};
    for (const Kind& kind :
         {Kind{"rgb", false, false}, Kind{"rgba", true, false}, Kind{"grey", false, true}}) {
        Picture picture = PhotoPicture(45, 37);
        if (kind.alpha) {
            // Smooth, as JPEG keeps it close.
            picture.alpha.resize(picture.rgb.size() / 3);
            for (std::size_t i = 0; i < picture.alpha.size(); ++i) {
                // The ramp runs along each row from 40 to 40 + 44 * 4 = 216 and starts again after
                // 45 pixels, the picture's width, so rows are alike and the value stays within a
                // byte.
                picture.alpha[i] = static_cast<std::uint8_t>(40 + i % 45 * 4);
            }
        }
        if (kind.grey) {
            for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
                picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
            }
        }
        Image image = ToImage(picture);
        image.set_grey(kind.grey);
        for (const Method& method : methods) {
            // The samplings are run for the lossless methods too, where they must make no
            // difference.
            for (const auto& sampling : samplings) {
                SCOPED_TRACE(std::string(kind.name) + ", compression " +
                             std::to_string(method.tag) + ", sampling " +
                             std::to_string(sampling.across) + "x" + std::to_string(sampling.down));
                EncodeOptions options;
                options.tiff_compression = method.compression;
                options.subsampling = sampling.subsampling;
                const Bytes file = EncodeWith(image, Metadata{}, kTiffFormat, options);
                Expected<DecodedPicture> decoded = DecodeBytes(file);
                ASSERT_TRUE(decoded.ok()) << decoded.reason();
                const bool jpeg = method.compression == TiffCompression::kJpeg;
                if (jpeg) {
                    // Colours and alpha each close; alpha compared as a grey picture.
                    const auto split = [](Picture whole) {
                        Picture alpha{whole.width, whole.height, {}, {}};
                        for (const std::uint8_t a : whole.alpha) {
                            alpha.rgb.insert(alpha.rgb.end(), 3, a);
                        }
                        whole.alpha.clear();
                        return std::pair{whole, alpha};
                    };
                    const auto [colours, alpha] = split(picture);
                    const auto [got_colours, got_alpha] = split(FromImage(decoded->image));
                    EXPECT_TRUE(ClosePicture(colours, got_colours, 4.0));
                    // Checked before the comparison below, so that an alpha channel lost or made
                    // up by the round trip is an error in itself.
                    EXPECT_EQ(got_alpha.rgb.empty(), alpha.rgb.empty());
                    if (!alpha.rgb.empty()) {
                        EXPECT_TRUE(ClosePicture(alpha, got_alpha, 2.0));
                    }
                } else {
                    EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
                }

                TempDir dir;
                WriteFile(dir / "out.tif", file);
                TIFF* tif = TIFFOpen((dir / "out.tif").c_str(), "r");
                ASSERT_NE(tif, nullptr);
                std::uint16_t compression = 0;
                std::uint16_t photometric = 0;
                std::uint16_t across = 0;
                std::uint16_t down = 0;
                TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
                TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
                // When a file lacks this tag, the Defaulted call supplies TIFF's default of 2 x 2,
                // so the two values mean something just for the YCbCr files checked below.
                TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
                TIFFClose(tif);
                EXPECT_EQ(compression, method.tag);
                // Among these kinds this leaves colour without alpha; grey stays min-is-black and
                // RGBA stays RGB even under JPEG.
                const bool ycbcr = jpeg && !kind.grey && !kind.alpha;
                EXPECT_EQ(photometric, kind.grey ? PHOTOMETRIC_MINISBLACK
                                       : ycbcr   ? PHOTOMETRIC_YCBCR
                                                 : PHOTOMETRIC_RGB);
                if (ycbcr) {
                    EXPECT_EQ(across, sampling.across);
                    EXPECT_EQ(down, sampling.down);
                }
                if (!jpeg && sampling.subsampling != ChromaSubsampling::k420) {
                    // Subsampling is JPEG's alone: a lossless file is the same without it.
                    EncodeOptions plain;
                    plain.tiff_compression = method.compression;
                    // The whole files are compared, not just the pixels, so a subsampling tag
                    // slipping into a lossless file would show.
                    EXPECT_EQ(file, EncodeWith(image, Metadata{}, kTiffFormat, plain));
                }
            }
        }
    }
    // The default is deflate, as it always was.
    const Image image = ToImage(PhotoPicture(20, 10));
    EncodeOptions deflate;
    deflate.tiff_compression = TiffCompression::kDeflate;
    // EncodeTiffBytes leaves the compression unset, so equal bytes mean the default and an
    // explicit deflate take the same path.
    EXPECT_EQ(EncodeTiffBytes(image, Metadata{}),
              EncodeWith(image, Metadata{}, kTiffFormat, deflate));
}

TEST(TiffWrite, MetadataSurvivesItsRoundTrip) {
    Metadata metadata;
    // Not a usable profile, just bytes: the test is about their being carried unchanged, embedded
    // zeros included.
    metadata.icc_profile = {0, 0, 1, 2, 'a', 'c', 's', 'p', 9, 8, 7};
    metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    // 118.5 and 59.25 are 237/2 and 237/4, exact both as floating-point numbers and as TIFF's
    // fractions, so the comparisons below need no tolerance. The two differ so that swapped axes
    // would show.
    metadata.resolution = Resolution{Resolution::Unit::kCentimetre, 118.5, 59.25};
    metadata.orientation = 6;
    metadata.comments = {"first line", "second line"};
    const Bytes file = EncodeTiffBytes(ToImage(PatternPicture(9, 7)), metadata);
    Expected<DecodedPicture> decoded = DecodeBytes(file);
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    const Metadata& m = decoded->metadata;
    EXPECT_EQ(m.icc_profile, metadata.icc_profile);
    EXPECT_EQ(m.xmp, metadata.xmp);
    ASSERT_TRUE(m.resolution.has_value());
    EXPECT_EQ(m.resolution->unit, Resolution::Unit::kCentimetre);
    EXPECT_DOUBLE_EQ(m.resolution->x, 118.5);
    EXPECT_DOUBLE_EQ(m.resolution->y, 59.25);
    EXPECT_EQ(m.orientation, 6);
    // Two comments go in and one comes back, the lines joined by a newline, so the list itself
    // does not survive.
    EXPECT_EQ(m.comments, std::vector<std::string>{"first line\nsecond line"});
    EXPECT_TRUE(m.exif.empty());
}

// A grey picture tagged with an RGB profile is written as RGB, which the profile fits; with a
// grey profile it stays grey.
TEST(TiffWrite, GreyStaysGreyOnlyUnderAProfileForGrey) {
    Picture picture = PatternPicture(9, 7);
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
    }
    for (const char* space : {"RGB ", "GRAY"}) {
        SCOPED_TRACE(space);
        Image image = ToImage(picture);
        image.set_grey(true);
        Metadata metadata;
        // An ICC header is 128 bytes long and names its colour space in the four characters at
        // byte 16. The trailing space in "RGB " is part of that name.
        metadata.icc_profile.assign(128, 0);
        std::memcpy(&metadata.icc_profile[16], space, 4);
        std::vector<std::string> notes;
        // PrepareOutput gets the image and metadata before the encode, so the file is made from
        // them as it leaves them.
        PrepareOutput(image, metadata, kTiffFormat, PictureSettings{}, notes);
        Expected<DecodedPicture> decoded = DecodeBytes(EncodeTiffBytes(image, metadata));
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        // The pixels must be the same under both profiles, as RGB with three equal samples looks
        // like the grey it came from; what differs is how the file stores them.
        EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
        EXPECT_EQ(decoded->image.is_grey(), std::string(space) == "GRAY");
        EXPECT_EQ(decoded->metadata.icc_profile, metadata.icc_profile);
    }
}

TEST(TiffWrite, NoMetadataWritesNone) {
    Expected<DecodedPicture> decoded =
        DecodeBytes(EncodeTiffBytes(ToImage(PatternPicture(9, 7)), Metadata{}));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(decoded->metadata.empty());
    // Orientation 1 is upright, the value a picture without an orientation has, so it does not
    // keep the metadata from being empty.
    EXPECT_EQ(decoded->metadata.orientation, 1);
}

// A little-endian TIFF of one directory, written byte by byte, for layouts libtiff would not
// write: `entries` are (tag, SHORT or LONG, values); the data follows the directory, and an
// entry whose value is kDataOffset points at it.
constexpr std::uint32_t kDataOffset = 0xFFFFFFFF;

// The type sets the size of each value: 2 bytes for SHORT, 1 for UNDEFINED, otherwise 4. With
// `offset` set, `values` must hold at least the claimed count.
struct RawEntry {
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG, 7 UNDEFINED
    std::vector<std::uint32_t> values;
    // Set: the entry claims values[0] items at this offset instead.
    std::optional<std::uint32_t> offset = std::nullopt;
};

// The file is laid out as an 8-byte header, a 2-byte entry count, 12 bytes an entry, a 4-byte link
// to the next directory, the values too long for their entries, then `data`. Sizes are added up in
// a first pass because entries may point at `data`, whose place depends on all the values before
// it.
Bytes RawTiff(std::vector<RawEntry> entries, const Bytes& data) {
    // TIFF wants directory entries in ascending tag order; sorting lets callers list or append
    // them in any order.
    std::sort(entries.begin(), entries.end(),
              [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
    // Writes the low byte first, whatever the machine: 42 in two bytes becomes 2A 00.
    const auto put = [](Bytes& to, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    const std::size_t values_at = 8 + 2 + 12 * entries.size() + 4;
    std::size_t values_size = 0;
    for (const RawEntry& e : entries) {
        const std::size_t size = e.values.size() * (e.type == 3 ? 2 : e.type == 7 ? 1 : 4);
        // Values of up to 4 bytes live inside the entry and take no room here. Longer ones are
        // rounded up to an even size, as TIFF wants offsets on word boundaries. Claimed entries
        // add nothing, since their bytes are not written.
        values_size += size > 4 && !e.offset ? (size + 1) / 2 * 2 : 0;
    }
    // With ten entries, values start at 8 + 2 + 120 + 4 = 134. Four 16-bit BitsPerSample values
    // take 8 bytes, so the data is at 142.
    const std::uint32_t data_at = static_cast<std::uint32_t>(values_at + values_size);
    // The mark of a little-endian TIFF, its number 42, and the offset of the first directory,
    // which follows the header directly at 8.
    Bytes file{'I', 'I', 42, 0, 8, 0, 0, 0};
    Bytes values;
    put(file, static_cast<std::uint32_t>(entries.size()), 2);
    for (const RawEntry& e : entries) {
        Bytes value;
        for (std::uint32_t v : e.values) {
            put(value, v == kDataOffset ? data_at : v, e.type == 3 ? 2 : e.type == 7 ? 1 : 4);
        }
        put(file, e.tag, 2);
        put(file, e.type, 2);
        // The count and offset are written as claimed, with no regard to the file's real size,
        // which is how an entry can point past the end.
        if (e.offset) {
            put(file, e.values[0], 4);
            put(file, *e.offset, 4);
            continue;
        }
        put(file, static_cast<std::uint32_t>(e.values.size()), 4);
        if (value.size() <= 4) {
            // Short values sit at the start of the 4-byte field, and the rest is zero.
            value.resize(4, 0);
            file.insert(file.end(), value.begin(), value.end());
        } else {
            put(file, static_cast<std::uint32_t>(values_at + values.size()), 4);
            values.insert(values.end(), value.begin(), value.end());
            // This padding must match the rounding in the first pass, or `data_at` would no longer
            // point at the data.
            values.resize((values.size() + 1) / 2 * 2, 0);
        }
    }
    put(file, 0, 4);  // no next directory
    file.insert(file.end(), values.begin(), values.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Files whose strips or tiles claim far more than their pictures need are refused before any
// buffer of that size exists, with a reason; the same recipes are seeds of the decode fuzzer,
// whose allocation limit would catch a buffer sized by the claim.
TEST(TiffBadInput, BuffersAreSizedByThePicture) {
    // Sixteen bytes, the count given in tags 279 and 325 below, so the files stay tiny however
    // much their tags claim.
    const Bytes data(16, 0x11);
    // Builds a picture of one RGB tile: BitsPerSample is repeated for each sample, and tags 322
    // and 323 give the tile's claimed width and height. Both sides used below are multiples of 16,
    // so it is the tile's size against the picture's that has to be caught.
    const auto tiled = [&](std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                           std::uint16_t samples, std::uint32_t tile_width,
                           std::uint32_t tile_height) {
        return RawTiff({{256, 4, {width}},
                        {257, 4, {height}},
                        {258, 3, std::vector<std::uint32_t>(samples, bits)},
                        {259, 3, {1}},
                        {262, 3, {2}},
                        {277, 3, {samples}},
                        {322, 4, {tile_width}},
                        {323, 4, {tile_height}},
                        {324, 4, {kDataOffset}},
                        {325, 4, {16}}},
                       data);
    };
    struct Case {
        const char* name;
        Bytes bytes;
        ImageLimits limits;
        const char* reason;
    };
    ImageLimits few;
    // The third picture has exactly this many pixels, so a check on pixels alone would let it
    // through; its 417 samples a pixel are what exceeds the limit.
    few.max_pixels = 1'000'000;
    // The first tile claims 4000 * 100000 * 8 bytes, or 3.2 GB, for a picture of 3.2 MB; the
    // second claims 2 GB for a single pixel. Full messages are compared, so each case must be
    // refused for its own reason and not for the short data.
    const Case cases[] = {
        {"4 x 100000 in a 4000 x 100000 tile of 16-bit RGBA",
         tiled(4, 100000, 16, 4, 4000, 100000),
         {},
         "cannot read TIFF: the tile size 4000 x 100000 is damaged"},
        {"1 x 1 in a 65536 x 16 tile of 1024 samples",
         tiled(1, 1, 16, 1024, 65536, 16),
         {},
         "cannot read TIFF: the tile size 65536 x 16 is damaged"},
        {"1000 x 1000 of 417 samples a pixel, limit 1000000",
         RawTiff({{256, 4, {1000}},
                  {257, 4, {1000}},
                  {258, 3, {8}},
                  {259, 3, {5}},
                  {262, 3, {1}},
                  {277, 3, {417}},
                  {278, 4, {1000}},
                  {273, 4, {kDataOffset}},
                  {279, 4, {16}}},
                 data),
         few,
         "cannot read TIFF: 417 samples a pixel at 1000 x 1000 are more than the limit of "
         "1000000 pixels of 4 samples allows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called directly rather than through DecodeBytes, as each case brings its own limits.
        Expected<DecodedPicture> decoded = DecodeImage(c.bytes.data(), c.bytes.size(), c.limits);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.reason(), c.reason);
    }
}

// A profile whose bytes lie past the end of a file cut short is dropped by libtiff; the
// picture is still read, and the loss is a note rather than a silent change of colours.
TEST(TiffBadInput, ProfileCutShortIsANote) {
    const Bytes grey_pixel{0x80};
    // The two files differ in the profile entry alone, so the note can be put down to it.
    const auto file = [&](bool with_profile) {
        std::vector<RawEntry> entries = {{256, 4, {1}}, {257, 4, {1}}, {258, 3, {8}},
                                         {259, 3, {1}}, {262, 3, {1}}, {273, 4, {kDataOffset}},
                                         {277, 3, {1}}, {278, 4, {1}}, {279, 4, {1}}};
        if (with_profile) {
            // The tag of the ICC profile. RawTiff sorts the entries, so adding it at the end is
            // fine.
            entries.push_back({34675, 7, {560}, 4000});  // 560 bytes at 4000, in a 200-byte file
        }
        return RawTiff(entries, grey_pixel);
    };
    for (const bool with_profile : {false, true}) {
        SCOPED_TRACE(with_profile ? "profile cut off" : "no profile");
        const Bytes bytes = file(with_profile);
        Expected<DecodedPicture> decoded = DecodeBytes(bytes);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        // The picture must be read the same with and without the damaged entry: 0x80 is the one
        // stored pixel.
        EXPECT_EQ(decoded->image.Row(0)[0], 0x80);
        if (with_profile) {
            ASSERT_EQ(decoded->notes.size(), 1u);
            EXPECT_EQ(decoded->notes[0], "TIFF's ICC profile is cut short or damaged; dropped it");
        } else {
            EXPECT_TRUE(decoded->notes.empty()) << decoded->notes[0];
        }
    }
}

// The host decodes pictures on several threads at once: each decode keeps libtiff's messages
// to itself, good files decode and damaged ones get their own reason.
TEST(TiffThreads, DecodesAtOnceKeepTheirOwnReasons) {
    Picture expected;
    const Bytes good =
        MakeTiff(PatternPicture(37, 21), {kRgb, 8, Alpha::kNone, COMPRESSION_LZW}, expected);
    // Keeps the header but not the complete directory, which libtiff writes after the strips. The
    // good file must be at least 300 bytes long for this range to exist.
    const Bytes bad(good.begin(), good.begin() + 300);
    constexpr int kThreads = 8;
    // Both vectors have their final size before the threads start, and a thread writes just to its
    // own slot, so no lock is needed.
    std::vector<std::string> reasons(kThreads);
    std::vector<Picture> pictures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            // Repeating makes it likely that good and damaged files are being decoded at the same
            // moment.
            for (int round = 0; round < 20; ++round) {
                const Bytes& file = t % 2 == 0 ? good : bad;
                Expected<DecodedPicture> decoded =
                    DecodeImage(file.data(), file.size(), ImageLimits{});
                if (decoded.ok()) {
                    pictures[t] = FromImage(decoded->image);
                } else {
                    // A reason once set is not cleared by a later success, so a single failure
                    // among a good file's rounds is still seen after the join.
                    reasons[t] = decoded.reason();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The damaged file decoded with no other thread running gives the reason to compare with; a
    // message from another decode mixed in would make a thread's reason differ.
    const Expected<DecodedPicture> alone = DecodeImage(bad.data(), bad.size(), ImageLimits{});
    ASSERT_FALSE(alone.ok());
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        if (t % 2 == 0) {
            EXPECT_TRUE(SamePicture(expected, pictures[t]));
            EXPECT_EQ(reasons[t], "");
        } else {
            EXPECT_EQ(reasons[t], alone.reason());
        }
    }
}

// Through the program: a TIFF in, the ripple out in PNG; a PNG in, TIFF out.
TEST(TiffEndToEnd, ReadAndWrittenByFilterhost) {
    TempDir dir;
    Picture expected;
    const Picture picture = PatternPicture(60, 44, true);
    // MakeTiff's `expected`, not `picture`, goes into the comparison below, as the file's 16-bit
    // samples have low bytes the 8-bit picture lacks.
    WriteFile(dir / "in.tif", MakeTiff(picture, {kRgb, 16, Alpha::kUnassociated}, expected));
    RunResult result = RunFilterhost({dir / "in.tif", dir / "out.png"});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(SamePicture(Rippled(expected), DecodeFile(dir / "out.png")));

    WriteFile(dir / "in.png", Encode(picture, kPngFormat));
    result = RunFilterhost({dir / "in.png", dir / "out.tif"});
    ASSERT_EQ(result.exit_code, 0) << result;
    const Bytes out = ReadFile(dir / "out.tif");
    ASSERT_GE(out.size(), 4u);
    // A TIFF starts with II or MM for its byte order, and either is accepted.
    EXPECT_TRUE(out[0] == 'I' || out[0] == 'M');
    EXPECT_TRUE(SamePicture(Rippled(picture), Decode(out)));
}

// What a TIFF carries reaches the TIFF and WebP outputs; its orientation is applied, not kept.
// --compression and --subsampling reach the TIFF filterhost writes.
TEST(TiffEndToEnd, CompressionFromTheCommandLine) {
    TempDir dir;
    WriteFile(dir / "in.jpg", Encode(PhotoPicture(48, 32), kJpegFormat));
    const struct {
        std::vector<std::string> options;
        std::uint16_t compression;
        std::uint16_t across, down;  // YCbCr subsampling; 0: not YCbCr
    } cases[] = {{{}, COMPRESSION_ADOBE_DEFLATE, 0, 0},
                 {{"--compression", "none"}, COMPRESSION_NONE, 0, 0},
                 {{"--compression=lzw"}, COMPRESSION_LZW, 0, 0},
                 {{"--compression", "jpeg"}, COMPRESSION_JPEG, 2, 2},
                 {{"--compression", "jpeg", "--subsampling", "444"}, COMPRESSION_JPEG, 1, 1}};
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {dir / "in.jpg", dir / "out.tif"});
        const RunResult result = RunFilterhost(arguments);
        ASSERT_EQ(result.exit_code, 0) << result;
        TIFF* tif = TIFFOpen((dir / "out.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t compression = 0;
        std::uint16_t photometric = 0;
        std::uint16_t across = 0;
        std::uint16_t down = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
        TIFFClose(tif);
        // Put together beforehand so that a failed check shows the program's messages and the last
        // option given.
        const std::string line = result.err + " for " + std::to_string(c.options.size()) +
                                 " options: " + (c.options.empty() ? "" : c.options.back());
        EXPECT_EQ(compression, c.compression) << line;
        // Cases with 0 skip the YCbCr checks, where the Defaulted call above would report 2 x 2
        // for a file that has no such tag.
        if (c.across != 0) {
            EXPECT_EQ(photometric, PHOTOMETRIC_YCBCR) << line;
            EXPECT_EQ(across, c.across) << line;
            EXPECT_EQ(down, c.down) << line;
        }
    }
}

// libjpeg codes 8 bits a sample: a 16-bit picture into a JPEG-compressed TIFF is rounded, with
// a note, and kept at 16 bits by the lossless methods.
TEST(TiffEndToEnd, JpegCompressionRoundsSixteenBitsWithANote) {
    TempDir dir;
    WriteFile(dir / "in.png", WritePng(PhotoPicture(24, 16), {PNG_COLOR_TYPE_RGB, 16}));
    for (const char* compression : {"jpeg", "lzw"}) {
        const RunResult result =
            RunFilterhost({"--compression", compression, dir / "in.png", dir / "out.tif"});
        ASSERT_EQ(result.exit_code, 0) << result;
        const bool jpeg = std::string(compression) == "jpeg";
        // The whole of the error output is compared, newline included, so the note must appear
        // once for JPEG and nothing at all may be printed for LZW.
        EXPECT_EQ(result.err, jpeg ? "filterhost: " + (dir / "out.tif") +
                                         ": TIFF with JPEG compression holds 8 bits a sample; "
                                         "rounded the 16-bit samples to 8 bits\n"
                                   : "")
            << compression;
        TIFF* tif = TIFFOpen((dir / "out.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint16_t bits = 0;
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFClose(tif);
        EXPECT_EQ(bits, jpeg ? 8 : 16) << compression;
    }
}

TEST(TiffEndToEnd, MetadataCarriedAndOrientationApplied) {
    const Bytes profile = ReadFile("/usr/share/color/icc/colord/AdobeRGB1998.icc");
    // An empty result is taken to mean that the profile is not installed, and the test is then
    // skipped rather than failed.
    if (profile.empty()) {
        GTEST_SKIP() << "needs colord-data's profiles";
    }
    Metadata metadata;
    metadata.icc_profile = profile;
    metadata.xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>";
    metadata.resolution = Resolution{Resolution::Unit::kInch, 300, 300};
    metadata.orientation = 6;  // stored sideways: shown rotated a quarter turn clockwise
    metadata.comments = {"harbour at dawn"};
    TempDir dir;
    WriteFile(dir / "in.tif", EncodeTiffBytes(ToImage(PatternPicture(30, 20)), metadata));

    RunResult result = RunFilterhost({dir / "in.tif", dir / "out.tif"});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "");
    const Bytes tiff = ReadFile(dir / "out.tif");
    Expected<DecodedPicture> out = DecodeBytes(tiff);
    ASSERT_TRUE(out.ok()) << out.reason();
    // The 30 x 20 picture is turned by a quarter, so its sides swap, and the orientation must go
    // back to 1: a viewer would otherwise turn it a second time.
    EXPECT_EQ(out->image.width(), 20);
    EXPECT_EQ(out->image.height(), 30);
    EXPECT_EQ(out->metadata.orientation, 1);
    EXPECT_EQ(out->metadata.icc_profile, profile);
    EXPECT_EQ(out->metadata.xmp, metadata.xmp);
    ASSERT_TRUE(out->metadata.resolution.has_value());
    EXPECT_EQ(out->metadata.resolution->unit, Resolution::Unit::kInch);
    EXPECT_DOUBLE_EQ(out->metadata.resolution->x, 300);
    EXPECT_EQ(out->metadata.comments, metadata.comments);

    // The same input goes to WebP, to show that the profile and XMP are carried across formats and
    // the turn applied there as well.
    result = RunFilterhost({"--lossless", dir / "in.tif", dir / "out.webp"});
    ASSERT_EQ(result.exit_code, 0) << result;
    const Bytes webp = ReadFile(dir / "out.webp");
    out = DecodeBytes(webp);
    ASSERT_TRUE(out.ok()) << out.reason();
    EXPECT_EQ(out->image.width(), 20);
    EXPECT_EQ(out->metadata.icc_profile, profile);
    EXPECT_EQ(out->metadata.xmp, metadata.xmp);

    // Kept as stored, the orientation is written back as the file's own tag.
    result = RunFilterhost({"--no-auto-orient", dir / "in.tif", dir / "stored.tif"});
    ASSERT_EQ(result.exit_code, 0) << result;
    const Bytes stored = ReadFile(dir / "stored.tif");
    out = DecodeBytes(stored);
    ASSERT_TRUE(out.ok()) << out.reason();
    // The counterpart of the first run: the sides stay 30 x 20 and the tag stays 6, so a viewer
    // still shows the picture upright.
    EXPECT_EQ(out->image.width(), 30);
    EXPECT_EQ(out->metadata.orientation, 6);

    result = RunFilterhost({"--strip", dir / "in.tif", dir / "stripped.tif"});
    ASSERT_EQ(result.exit_code, 0) << result;
    const Bytes stripped = ReadFile(dir / "stripped.tif");
    out = DecodeBytes(stripped);
    ASSERT_TRUE(out.ok()) << out.reason();
    EXPECT_TRUE(out->metadata.empty());
}

// ---- floating-point and CMYK samples --------------------------------------------------------

// A 16-bit picture ImageMagick turns into 32-bit floating-point samples (each v / 65535) comes
// back as the 16-bit picture it was, with a note.
TEST(TiffFloat, ImageMagicksFloatsComeBackAs16Bits) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Picture picture = PatternPicture16(37, 21, alpha);
        TempDir dir;
        WriteFile(dir / "in.png", Encode(picture, kPngFormat));
        ToolOutput("convert '" + dir / "in.png" +
                   "' -define quantum:format=floating-point -depth 32 '" + dir / "float.tif" +
                   "' 2>/dev/null");
        Expected<DecodedPicture> decoded = DecodeBytes(ReadFile(dir / "float.tif"));
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
        ASSERT_EQ(decoded->notes.size(), 1u);
        EXPECT_EQ(decoded->notes[0],
                  "TIFF has 32-bit floating-point samples; mapped 0 to 1 onto 16 bits, values "
                  "outside clamped");
    }
}

// Values outside 0 to 1, and NaN, are clamped; inside, each is rounded to the nearest step.
TEST(TiffFloat, OutsideZeroToOneIsClamped) {
    // Position by position with the row below: 0.25 * 65535 = 16383.75 gives 16384, 0.5 gives
    // 32767.5 and rounds up to 32768, 0.99999 gives 65534.3 and so 65534, and 1e-6 gives 0.07 and
    // so 0. NaN is expected as 0.
    const float stored[] = {-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f, std::nanf(""), 1e-6f, 0.99999f};
    const std::uint16_t expected[] = {0, 0, 16384, 32768, 65535, 65535, 0, 0, 65534};
    constexpr std::uint32_t kCount = std::size(stored);
    TempDir dir;
    TIFF* tif = TIFFOpen((dir / "f.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kCount);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // TIFFWriteScanline takes a pointer to non-const data, so the values go in as a copy.
    float row[kCount];
    std::copy(std::begin(stored), std::end(stored), row);
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    TIFFClose(tif);
    Expected<DecodedPicture> decoded = DecodeBytes(ReadFile(dir / "f.tif"));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    const Picture actual = FromImage(decoded->image);
    // rgb16 is indexed below, so a picture reduced to 8 bits must stop the test here.
    ASSERT_TRUE(actual.is_16bit());
    EXPECT_TRUE(decoded->image.is_grey());
    for (std::uint32_t x = 0; x < kCount; ++x) {
        EXPECT_EQ(actual.rgb16[3 * x], expected[x]) << "pixel " << x << ", stored " << stored[x];
    }
}

// CMYK samples: ImageMagick stores raw inks as a CMYK TIFF, at 8 and at 16 bits.
Bytes CmykSamples(std::int32_t width, std::int32_t height) {
    Bytes samples(4 * static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The product wraps at 256 in the cast, and the pixel's number i / 4 shifts the pattern
        // from one pixel to the next: sample 5 is 185 + 11 = 196, and sample 8 is 296 + 22 = 318,
        // stored as 62.
        samples[i] = static_cast<std::uint8_t>(i * 37 + i / 4 * 11);
    }
    return samples;
}

// Raw inks have no header, so the size and the first -depth tell convert how to read them; the
// second -depth sets the depth of the TIFF. `extra` stands between the two and so acts on the
// loaded picture. Callers check that convert is installed first.
Bytes ImageMagickCmykTiff(const TempDir& dir, const Bytes& samples, std::int32_t width,
                          std::int32_t height, int depth, const std::string& extra = "") {
    WriteFile(dir / "inks.cmyk", samples);
    ToolOutput("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
               " -depth 8 'cmyk:" + dir / "inks.cmyk" + "' " + extra + " -depth " +
               std::to_string(depth) + " '" + dir / "cmyk.tif" + "'");
    return ReadFile(dir / "cmyk.tif");
}

TEST(TiffCmyk, WithoutAProfileInksGoByTheFormula) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    constexpr std::int32_t kWidth = 37;
    constexpr std::int32_t kHeight = 21;
    const Bytes samples = CmykSamples(kWidth, kHeight);
    // R = (255 - C) (255 - K) / 255, rounded, and so on: worked out here.
    Picture expected(kWidth, kHeight, Bytes(3 * static_cast<std::size_t>(kWidth) * kHeight));
    for (std::size_t i = 0; i < expected.rgb.size() / 3; ++i) {
        const std::uint8_t* ink = &samples[4 * i];
        for (int c = 0; c < 3; ++c) {
            // With C = 100 and K = 50 this is 155 * 205 / 255 = 124.6, so 125.
            expected.rgb[3 * i + c] =
                static_cast<std::uint8_t>(std::lround((255 - ink[c]) * (255 - ink[3]) / 255.0));
        }
    }
    // One expected picture serves both depths, as the 16-bit file is made from the same 8-bit
    // inks.
    for (const int depth : {8, 16}) {
        SCOPED_TRACE(std::to_string(depth) + "-bit");
        TempDir dir;
        Expected<DecodedPicture> decoded =
            DecodeBytes(ImageMagickCmykTiff(dir, samples, kWidth, kHeight, depth));
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_TRUE(SamePicture(expected, FromImage(decoded->image)));
        EXPECT_FALSE(decoded->image.is_grey());
        EXPECT_TRUE(decoded->metadata.icc_profile.empty());
        EXPECT_TRUE(decoded->notes.empty()) << decoded->notes[0];
    }
}

// With its CMYK profile, the conversion CMYK JPEG files get: through the profile, the picture
// then tagged with the sRGB profile it is in.
TEST(TiffCmyk, WithAProfileGoesThroughIt) {
    const char* const kProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    const Bytes profile = ReadFile(kProfilePath);
    if (!HaveTool("convert") || profile.empty()) {
        GTEST_SKIP() << "needs ImageMagick's convert and " << kProfilePath;
    }
    constexpr std::int32_t kWidth = 19;
    constexpr std::int32_t kHeight = 7;
    const Bytes samples = CmykSamples(kWidth, kHeight);
    TempDir dir;
    // -profile on a picture with none yet tags it without converting its samples.
    const Bytes file = ImageMagickCmykTiff(dir, samples, kWidth, kHeight, 8,
                                           std::string("-profile '") + kProfilePath + "'");
    Expected<DecodedPicture> decoded = DecodeBytes(file);
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    // The expected colours come from the host's own conversion called directly, so the test shows
    // that the TIFF decoder passes the inks and the profile to it properly; it does not judge the
    // colours themselves.
    const CmykToRgb conversion = CmykToRgb::Create(profile, CmykInk::kPlain);
    // Without this check both sides could have fallen back from the profile alike, and the
    // comparison would say nothing about it.
    ASSERT_TRUE(conversion.uses_profile()) << conversion.note();
    Picture expected(kWidth, kHeight, Bytes(3 * static_cast<std::size_t>(kWidth) * kHeight));
    // Pixels are converted one by one without regard to rows, so the whole picture goes in as a
    // single row of 19 * 7 = 133 pixels.
    conversion.ConvertRow(samples.data(), expected.rgb.data(),
                          static_cast<std::size_t>(kWidth) * kHeight);
    EXPECT_TRUE(SamePicture(expected, FromImage(decoded->image)));
    EXPECT_EQ(decoded->metadata.icc_profile, conversion.output_profile());
}

// Four samples a pixel look just like CMYK; the InkSet tag alone says that the inks are others, so
// the decoder has to look at it.
TEST(TiffCmyk, OtherInksAreAReason) {
    TempDir dir;
    TIFF* tif = TIFFOpen((dir / "inks.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
    // Two pixels of four samples, all zero, as the picture is to be refused for its tags.
    std::uint8_t row[8] = {};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
    Expected<DecodedPicture> decoded = DecodeBytes(ReadFile(dir / "inks.tif"));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.reason(),
              "cannot read TIFF: separated TIFF files are supported only with CMYK inks");
}

// ---- 16 bits a sample, end to end ------------------------------------------------------------

// What the host writes at 16 bits reads back at 16 bits, grey and alpha too.
TEST(TiffWrite, SixteenBitsRoundTrip) {
    for (const bool alpha : {false, true}) {
        for (const bool grey : {false, true}) {
            SCOPED_TRACE(std::string(grey ? "grey" : "rgb") + (alpha ? " with alpha" : ""));
            Picture picture = PatternPicture16(41, 23, alpha);
            if (grey) {
                for (std::size_t i = 0; i < picture.rgb16.size(); i += 3) {
                    picture.rgb16[i + 1] = picture.rgb16[i + 2] = picture.rgb16[i];
                }
                // The 16-bit samples were just changed, so the 8-bit ones are derived again;
                // otherwise the picture would disagree with itself before it is encoded.
                picture.Fill8From16();
            }
            Image image = ToImage(picture);
            image.set_grey(grey);
            Expected<DecodedPicture> decoded = DecodeBytes(EncodeTiffBytes(image, Metadata{}));
            ASSERT_TRUE(decoded.ok()) << decoded.reason();
            EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
            EXPECT_EQ(decoded->image.is_grey(), grey);
        }
    }
}

}  // namespace

// Outside the anonymous namespace, so it can be called from other source files, which the helpers
// above cannot.
FormatBadFiles TiffBadFiles() {
    Picture expected;
    const Bytes good =
        MakeTiff(PatternPicture(37, 21), {kRgb, 8, Alpha::kNone, COMPRESSION_LZW}, expected);
    const Bytes good_raw = MakeTiff(PatternPicture(37, 21), {kRgb, 8}, expected);
    // The start shared by the host's TIFF reasons; the generic damage cases ask for no more than
    // this.
    const std::string reason = "cannot read TIFF: ";
    ImageLimits limits;
    // 776, one less than the picture's 777 pixels, so the file is refused at the tightest limit
    // that should refuse it.
    limits.max_pixels = 37 * 21 - 1;
    FormatBadFiles files = {
        .damaged =
            {
                {"header only", Bytes(good.begin(), good.begin() + 8), reason},
                {"bad first directory offset",
                 [&] {
                     Bytes b = good;
                     // Bytes 4 to 7 of a TIFF hold the offset of its first directory; these values
                     // send it far past the end of this small file.
                     b[4] = b[5] = b[6] = 0xF0;
                     return b;
                 }(),
                 reason},
                {"strips cut short", Bytes(good_raw.begin(), good_raw.begin() + 600), reason},
                {"LZW data scrambled",
                 [&] {
                     Bytes b = good;
                     // Starts after the 8-byte header, so that the file is still recognised as
                     // TIFF and the damage is met further in.
                     for (std::size_t i = 8; i < 200 && i < b.size(); ++i) {
                         b[i] = static_cast<std::uint8_t>(b[i] * 7 + 1);
                     }
                     return b;
                 }(),
                 reason},
            },
        .too_large = {{"37 x 21", good_raw, limits}},
        .runs = {{"bad.tif", Bytes(good_raw.begin(), good_raw.begin() + 600), "out.png", reason}},
    };
    // Signed and 64-bit floating-point samples, from libtiff itself.
    TempDir dir;
    for (const auto& [format, bits] :
         {std::pair{SAMPLEFORMAT_INT, 16}, std::pair{SAMPLEFORMAT_IEEEFP, 64}}) {
        TIFF* tif = TIFFOpen((dir / "s.tif").c_str(), "w");
        // The ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and the loop goes on to the other format.
        if (tif == nullptr) {
            ADD_FAILURE() << "libtiff cannot write " << dir / "s.tif";
            continue;
        }
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // Four samples of 64 bits fill the 32 bytes exactly; the 16-bit file uses the first 8.
        std::uint8_t row[32] = {};
        TIFFWriteScanline(tif, row, 0, 0);
        TIFFClose(tif);
        // The bytes are read here, before the next round writes to the same path.
        files.damaged.push_back({format == SAMPLEFORMAT_INT ? "signed" : "double",
                                 ReadFile(dir / "s.tif"),
                                 format == SAMPLEFORMAT_INT
                                     ? "cannot read TIFF: signed integer samples are not supported"
                                     : "cannot read TIFF: 64-bit floating-point samples are not"});
    }
    return files;
}

}  // namespace filterhost::test
