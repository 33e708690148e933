// What PNG files carry besides pixels: read into Metadata from files written here with libpng,
// and written back chunk for chunk by the host's encoder. And the pixel data the encoder
// compresses in bands: the same bytes for every thread count, pixels exactly as given.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "codecs/png_idat_compressor.h"
#include "host_test_support.h"
#include "metadata/metadata_limit.h"
#include "pipeline/picture_preparation.h"

namespace filterhost::test {
namespace {

using ChunkSetter = std::function<void(png_structp, png_infop)>;

// libpng calls this with each piece of output. The target is the Bytes registered as the io
// pointer in png_set_write_fn, so it has to outlive the write struct's use. Pieces are appended in
// the order they come, which makes the vector the finished file.
void AppendBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A 5 x 4 PNG written by libpng with whatever `set` puts into it before the pixels, and
// `after` after them. Grey kinds take the red channel of the pattern.
Bytes WriteTestPng(int colour_type, const ChunkSetter& set, const ChunkSetter& after = {}) {
    // The pattern carries an alpha plane just when the colour type has the alpha bit, so
    // picture.alpha may be indexed below under the same test.
    const Picture picture = PatternPicture(5, 4, (colour_type & PNG_COLOR_MASK_ALPHA) != 0);
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With null error handlers libpng's default one jumps back here after an error. The
    // half-written bytes are dropped and the caller gets an empty file along with a recorded
    // failure, so the test fails even if it goes on.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test file";
        return {};
    }
    png_set_write_fn(png, &out, AppendBytes, nullptr);
    png_set_IHDR(png, info, 5, 4, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    set(png, info);
    png_write_info(png, info);
    // Asked of libpng rather than worked out here: 1 for grey, 2 for grey with alpha, 3 for RGB, 4
    // for RGBA. At 8 bits a channel is one byte, so an RGBA row takes 5 * 4 = 20 bytes.
    const int channels = png_get_channels(png, info);
    std::vector<png_byte> row(5 * static_cast<std::size_t>(channels));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* rgb = picture.Rgb(x, y);
            png_byte* to = row.data() + x * channels;
            const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
            const int colours = grey ? 1 : 3;
            for (int c = 0; c < colours; ++c) {
                to[c] = rgb[c];
            }
            // Alpha follows the colour samples, so it lands in to[1] for grey with alpha and in
            // to[3] for RGBA.
            if ((colour_type & PNG_COLOR_MASK_ALPHA) != 0) {
                to[colours] = picture.alpha[static_cast<std::size_t>(y) * 5 + x];
            }
        }
        png_write_row(png, row.data());
    }
    // An empty std::function tests false, and calling one would throw, hence the check.
    if (after) {
        after(png, info);
    }
    // Given `info`, libpng writes what was added to it since png_write_info, and texts already
    // written are not repeated. Given null, it writes just IEND.
    png_write_end(png, after ? info : nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One chunk as it stands in the file, without its length and CRC fields. The CRC is not checked by
// the walk that fills this.
struct Chunk {
    std::string type;
    Bytes data;
};

// The file's chunks in order, read by hand so that the check does not lean on libpng.
std::vector<Chunk> Chunks(const Bytes& file) {
    std::vector<Chunk> chunks;
    // Starts past the 8-byte signature. A chunk takes at least 12 bytes (length, type, CRC), so
    // the condition makes the length and type readable; a tail shorter than that ends the walk
    // without a failure.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = static_cast<std::uint32_t>(file[at]) << 24 |
                                     static_cast<std::uint32_t>(file[at + 1]) << 16 |
                                     static_cast<std::uint32_t>(file[at + 2]) << 8 | file[at + 3];
        // The loop condition keeps this subtraction from wrapping. With 100 bytes and a chunk at
        // 60, up to 28 bytes of data fit; a larger length is reported and ends the walk, keeping
        // the chunks found so far.
        if (length > file.size() - at - 12) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end";
            break;
        }
        chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                      file.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                          Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
        // The 12 bytes around the data, plus the data itself, lead to the next chunk's length
        // field.
        at += 12 + length;
    }
    return chunks;
}

// Gives the chunk types as one string that a test can compare at a glance. A run of IDAT chunks
// counts once: IHDR, IDAT, IDAT, IEND gives "IHDR IDAT IEND". IDATs parted by another chunk would
// show up twice, so a broken order is still seen.
std::string ChunkTypes(const Bytes& file) {
    std::string types;
    std::string last;
    for (const Chunk& chunk : Chunks(file)) {
        if (chunk.type == "IDAT" && last == "IDAT") {
            continue;  // however many there are
        }
        types += (types.empty() ? "" : " ") + chunk.type;
        last = chunk.type;
    }
    return types;
}

// Returns the first chunk of that type, or null. The pointer leads into `chunks`, so callers keep
// the vector in a variable of their own for as long as they use the result.
const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& chunk : chunks) {
        if (chunk.type == type) {
            return &chunk;
        }
    }
    return nullptr;
}

// Decodes with default limits. A failure is recorded and a 1 x 1 picture without metadata is
// returned, so that callers can read the result without a check of their own and the test still
// fails.
DecodedPicture DecodeWhole(const Bytes& bytes) {
    Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), ImageLimits{});
    if (!decoded) {
        ADD_FAILURE() << "decode failed: " << decoded.reason();
        return DecodedPicture{std::move(*Image::Create(1, 1, false, {})), {}, {}};
    }
    return std::move(*decoded);
}

// Encodes to PNG through a temporary file, since EncodeImage writes to a FILE*, then reads the
// whole file back. The temporary file vanishes when it is closed.
Bytes EncodeWhole(const Image& image, const Metadata& metadata, unsigned threads = 0) {
    std::FILE* file = std::tmpfile();
    EncodeOptions options;
    options.threads = threads;
    const Status status = EncodeImage(image, metadata, kPngFormat, options, file);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns Bytes. After a failure the caller gets whatever had been written.
    EXPECT_TRUE(status.ok()) << status.reason();
    Bytes bytes;
    std::rewind(file);
    // fgetc gives an int so that EOF stays distinct from the byte 0xFF; narrowing happens only
    // after the comparison.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(file);
    return bytes;
}

// A profile libpng takes: a header for an RGB display, one tag, and filler bytes. (libpng
// refuses very small profiles as too short.)
Bytes TestProfile(const char* colour_space = "RGB ") {
    // Everything not set below stays zero. ICC numbers are big-endian and start from zero here, so
    // setting one byte is enough: 4 in byte 2 of the size field means 4 * 256 = 1024.
    Bytes profile(1024, 0);
    profile[2] = 4;  // 1024 bytes
    profile[8] = 0x04;
    profile[9] = 0x20;
    std::memcpy(&profile[12], "mntr", 4);
    // The header's four-letter fields: the device class at 12, the colour space at 16, the
    // connection space at 20 and the signature 'acsp' at 36. The colour space is the caller's
    // choice and must have four characters, spaces included.
    std::memcpy(&profile[16], colour_space, 4);
    std::memcpy(&profile[20], "XYZ ", 4);
    std::memcpy(&profile[36], "acsp", 4);
    // The D50 white point as three 16.16 fixed-point numbers: 0xF6D6 / 65536 is 0.9642, then 1.0,
    // then 0xD32D / 65536 is 0.8249.
    const std::uint8_t d50[] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&profile[68], d50, sizeof d50);
    // The low byte of the tag count at 128. The tag table holds one 12-byte entry at 132, so it
    // ends at 144, just where that entry says its data begins.
    profile[131] = 1;  // a 'cprt' tag of 8 bytes at 144
    std::memcpy(&profile[132], "cprt", 4);
    profile[139] = 144;
    profile[143] = 8;
    std::memcpy(&profile[144], "text", 4);
    // Filler that changes from byte to byte, starting with 200 * 7 mod 256 = 120, so that shifted
    // or shortened bytes would not compare equal to the profile.
    for (std::size_t i = 200; i < profile.size(); ++i) {
        profile[i] = static_cast<std::uint8_t>(i * 7);
    }
    return profile;
}

// The smallest whole TIFF structure: big-endian mark, 42, the first directory at offset 8, zero
// entries in it, and no directory after it.
const Bytes kExif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
// White, red, green and blue, x before y, in PNG's units of 1/100000: 31270 is white's x of
// 0.3127.
constexpr std::uint32_t kSrgbChrm[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

// Adds one text entry to `info`. The compression value also picks the chunk kind: tEXt, zTXt or
// iTXt. libpng copies the strings, so the arguments may go away after the call, and it measures
// them up to the NUL, so a text with a zero byte inside would be cut there.
void SetText(png_structp png, png_infop info, int compression, const char* key,
             const std::string& text, const char* lang = nullptr, const char* lang_key = nullptr) {
    png_text entry{};
    entry.compression = compression;
    entry.key = const_cast<png_charp>(key);
    entry.text = const_cast<png_charp>(text.c_str());
    entry.lang = const_cast<png_charp>(lang);
    entry.lang_key = const_cast<png_charp>(lang_key);
    png_set_text(png, info, &entry, 1);
}

// --- What is read, and that it is written back the same -----------------------------------

struct ChunkCase {
    // Becomes the last part of the test's name, so it has to be unique in the suite and made of
    // letters, digits and underscores.
    const char* name;
    int colour_type;
    // Handed to WriteTestPng, so its chunks come before the pixels.
    ChunkSetter set;
    std::function<void(const Metadata&)> check;  // what the decoder must give
    const char* chunks;                          // the encoder's chunks, in order
};

// gtest finds this by argument lookup and prints the case's name in messages instead of a dump of
// its bytes.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class PngChunks : public ::testing::TestWithParam<ChunkCase> {};

// Goes round twice: a file written by libpng is decoded, the result is encoded by the host, and
// that file is decoded again. The same `check` runs on both decodes, so metadata lost or changed
// in writing fails the second even where reading is right.
TEST_P(PngChunks, ReadAndWrittenBackUnchanged) {
    const ChunkCase& c = GetParam();
    const Bytes file = WriteTestPng(c.colour_type, c.set);
    const DecodedPicture first = DecodeWhole(file);
    // These files are well formed, so a note here means that the decoder complained about
    // something valid.
    for (const std::string& note : first.notes) {
        ADD_FAILURE() << "note: " << note;
    }
    c.check(first.metadata);
    const Bytes written = EncodeWhole(first.image, first.metadata);
    // Compares chunk order as well as presence, and so also catches chunks the encoder adds
    // unasked.
    EXPECT_EQ(c.chunks, ChunkTypes(written));
    const DecodedPicture second = DecodeWhole(written);
    c.check(second.metadata);
    EXPECT_TRUE(SamePicture(FromImage(first.image), FromImage(second.image)));
    // Checked apart from the pixels, as greyness is a flag of the image and decides the colour
    // type written.
    EXPECT_EQ(first.image.is_grey(), second.image.is_grey());
}

// 3003 bytes in a single-byte encoding, long enough that the encoder is expected to choose zTXt,
// where the short title stays tEXt.
const std::string kLongLatin1 = std::string(3000, 'a') + "\xE9t\xE9";  // "été" in Latin-1
const std::string kXmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">caf\xC3\xA9</x:xmpmeta>";

INSTANTIATE_TEST_SUITE_P(
    Png, PngChunks,
    ::testing::Values(
        ChunkCase{"icc_profile_and_name", PNG_COLOR_TYPE_RGB,
                  [](png_structp png, png_infop info) {
                      const Bytes profile = TestProfile();
                      png_set_iCCP(png, info, "Wide Gamut", 0, profile.data(),
                                   static_cast<png_uint_32>(profile.size()));
                  },
                  [](const Metadata& m) {
                      EXPECT_EQ(TestProfile(), m.icc_profile);
                      EXPECT_EQ("Wide Gamut", m.icc_name);
                  },
                  "IHDR iCCP IDAT IEND"},
        ChunkCase{"srgb_gamma_chromaticities", PNG_COLOR_TYPE_RGB,
                  [](png_structp png, png_infop info) {
                      // One libpng call that stores three chunks: the intent, a gamma of 45455 (1
                      // / 2.2 in units of 1/100000) and the sRGB primaries.
                      png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_RELATIVE);
                  },
                  [](const Metadata& m) {
                      EXPECT_EQ(std::optional<int>(1), m.png_colour.srgb_intent);
                      EXPECT_EQ(std::optional<std::uint32_t>(45455), m.png_colour.gamma);
                      ASSERT_TRUE(m.png_colour.chromaticities.has_value());
                      for (std::size_t i = 0; i < 8; ++i) {
                          EXPECT_EQ(kSrgbChrm[i], (*m.png_colour.chromaticities)[i]) << i;
                      }
                  },
                  "IHDR gAMA sRGB cHRM IDAT IEND"},
        ChunkCase{"srgb_alone_implies_nothing_more", PNG_COLOR_TYPE_RGB,
                  [](png_structp png, png_infop info) {
                      png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
                  },
                  [](const Metadata& m) {
                      EXPECT_EQ(std::optional<int>(0), m.png_colour.srgb_intent);
                      // A decoder that reported the gamma and primaries which sRGB implies would
                      // have them written back as gAMA and cHRM chunks the source never had.
                      EXPECT_FALSE(m.png_colour.gamma.has_value());
                      EXPECT_FALSE(m.png_colour.chromaticities.has_value());
                  },
                  "IHDR sRGB IDAT IEND"},
        ChunkCase{"gamma_alone", PNG_COLOR_TYPE_RGB,
                  [](png_structp png, png_infop info) { png_set_gAMA_fixed(png, info, 100000); },
                  [](const Metadata& m) {
                      // In PNG's units of 1/100000 this is a gamma of exactly 1.0.
                      EXPECT_EQ(std::optional<std::uint32_t>(100000), m.png_colour.gamma);
                      EXPECT_FALSE(m.png_colour.srgb_intent.has_value());
                  },
                  "IHDR gAMA IDAT IEND"},
        ChunkCase{"resolution_per_metre", PNG_COLOR_TYPE_RGB,
                  [](png_structp png, png_infop info) {
                      png_set_pHYs(png, info, 11811, 5906, PNG_RESOLUTION_METER);
                  },
                  [](const Metadata& m) {
                      // PNG counts pixels per metre and Metadata here per centimetre: 11811 / 100
                      // = 118.11 and 5906 / 100 = 59.06. ASSERT comes first because the lines
                      // after it dereference the optional.
                      ASSERT_TRUE(m.resolution.has_value());
                      EXPECT_EQ(Resolution::Unit::kCentimetre, m.resolution->unit);
                      EXPECT_DOUBLE_EQ(118.11, m.resolution->x);
                      EXPECT_DOUBLE_EQ(59.06, m.resolution->y);
                  },
                  "IHDR pHYs IDAT IEND"},
        ChunkCase{"aspect_ratio_only", PNG_COLOR_TYPE_RGB,
                  [](png_structp png, png_infop info) {
                      png_set_pHYs(png, info, 2, 3, PNG_RESOLUTION_UNKNOWN);
                  },
                  [](const Metadata& m) {
                      // Without a unit the numbers are just a ratio, so 2 : 3 has to come through
                      // undivided.
                      ASSERT_TRUE(m.resolution.has_value());
                      EXPECT_EQ(Resolution::Unit::kNone, m.resolution->unit);
                      EXPECT_EQ(2, m.resolution->x);
                      EXPECT_EQ(3, m.resolution->y);
                  },
                  "IHDR pHYs IDAT IEND"},
        ChunkCase{"text_kinds_and_xmp", PNG_COLOR_TYPE_RGB,
                  [](png_structp png, png_infop info) {
                      SetText(png, info, PNG_TEXT_COMPRESSION_NONE, "Title", "Caf\xE9");
                      SetText(png, info, PNG_TEXT_COMPRESSION_zTXt, "Description", kLongLatin1);
                      SetText(png, info, PNG_ITXT_COMPRESSION_NONE, "Author", "\xC3\x89lodie", "fr",
                              "Auteur");
                      // In PNG, XMP is an iTXt chunk told apart by this keyword alone.
                      SetText(png, info, PNG_ITXT_COMPRESSION_NONE, "XML:com.adobe.xmp", kXmp, "",
                              "");
                  },
                  [](const Metadata& m) {
                      // Four texts went in and three are listed: the one with the XMP keyword has
                      // to land in m.xmp and not be repeated among the texts, or it would be
                      // written twice.
                      ASSERT_EQ(3u, m.texts.size());
                      EXPECT_EQ("Title", m.texts[0].keyword);
                      EXPECT_EQ("Caf\xE9", m.texts[0].text);
                      EXPECT_FALSE(m.texts[0].international);
                      EXPECT_EQ("Description", m.texts[1].keyword);
                      EXPECT_EQ(kLongLatin1, m.texts[1].text);
                      EXPECT_EQ("Author", m.texts[2].keyword);
                      EXPECT_EQ("\xC3\x89lodie", m.texts[2].text);
                      EXPECT_TRUE(m.texts[2].international);
                      EXPECT_EQ("fr", m.texts[2].language);
                      EXPECT_EQ("Auteur", m.texts[2].translated_keyword);
                      EXPECT_EQ(kXmp, m.xmp);
                  },
                  "IHDR tEXt zTXt iTXt iTXt IDAT IEND"},
        ChunkCase{"exif", PNG_COLOR_TYPE_RGB,
                  [](png_structp png, png_infop info) {
                      // libpng takes a non-const pointer but copies the bytes, so kExif stays as
                      // it is.
                      png_set_eXIf_1(png, info, static_cast<png_uint_32>(kExif.size()),
                                     const_cast<png_bytep>(kExif.data()));
                  },
                  [](const Metadata& m) { EXPECT_EQ(kExif, m.exif); }, "IHDR eXIf IDAT IEND"},
        ChunkCase{"grey", PNG_COLOR_TYPE_GRAY, [](png_structp, png_infop) {},
                  [](const Metadata&) {}, "IHDR IDAT IEND"},
        ChunkCase{"grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, [](png_structp, png_infop) {},
                  [](const Metadata&) {}, "IHDR IDAT IEND"}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// PNG allows text and Exif after the pixels, so a decoder that stopped at the last row would miss
// the second text and the Exif block. Texts are expected in file order, those before the pixels
// first.
TEST(PngChunksAfterPixels, TextAndExifAreRead) {
    const Bytes file = WriteTestPng(
        PNG_COLOR_TYPE_RGB,
        [](png_structp png, png_infop info) {
            SetText(png, info, PNG_TEXT_COMPRESSION_NONE, "Title", "before");
        },
        [](png_structp png, png_infop info) {
            SetText(png, info, PNG_TEXT_COMPRESSION_NONE, "Comment", "after");
            png_set_eXIf_1(png, info, static_cast<png_uint_32>(kExif.size()),
                           const_cast<png_bytep>(kExif.data()));
        });
    ASSERT_EQ("IHDR tEXt IDAT tEXt eXIf IEND", ChunkTypes(file)) << "the test file itself";
    const DecodedPicture decoded = DecodeWhole(file);
    ASSERT_EQ(2u, decoded.metadata.texts.size());
    EXPECT_EQ("before", decoded.metadata.texts[0].text);
    EXPECT_EQ("after", decoded.metadata.texts[1].text);
    EXPECT_EQ(kExif, decoded.metadata.exif);
    // Written back, everything goes before the pixels.
    EXPECT_EQ("IHDR eXIf tEXt tEXt IDAT IEND",
              ChunkTypes(EncodeWhole(decoded.image, decoded.metadata)));
}

// Bytes after IEND are no part of the picture: it is read, and the user told of them.
TEST(PngTrailingData, IsANote) {
    Bytes file = WriteTestPng(PNG_COLOR_TYPE_RGB, [](png_structp, png_infop) {});
    // Zero bytes, as many as the expected note counts.
    file.insert(file.end(), 1000, 0);
    const DecodedPicture decoded = DecodeWhole(file);
    EXPECT_TRUE(SamePicture(PatternPicture(5, 4), FromImage(decoded.image)));
    EXPECT_EQ(decoded.notes,
              std::vector<std::string>{"1000 bytes after the end of the PNG were ignored"});
}

// Compressed text chunks inflate far past their size in the file. What libpng keeps of them is
// bounded: a chunk inflating past the metadata limit is skipped, and chunks that together pass
// it are kept only as far as libpng's memory allows, with a note; the pixels are read all the
// same.
TEST(PngMetadataLimit, CompressedTextIsBounded) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    struct Case {
        const char* name;
        int chunks;
        std::size_t each;
        // The one note expected, word for word; null means that there must be none.
        const char* note;
        std::size_t kept_chunks;  // SIZE_MAX: some, but not all
    };
    const Case cases[] = {
        {"one chunk within the limit", 1, 3 * kMiB, nullptr, 1},
        {"one chunk past it", 1, 9 * kMiB,
         "PNG zTXt chunk skipped or repaired (cut short, or inflating past the 8 MiB limit on "
         "metadata)",
         0},
        {"eight chunks passing it together", 8, 3 * kMiB, "PNG metadata past 8 MiB was left out",
         SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text(c.each, 'A');
        // The setter runs inside WriteTestPng, so capturing `c` and `text` by reference is enough;
        // both outlive the call.
        const Bytes file = WriteTestPng(PNG_COLOR_TYPE_RGB, [&](png_structp png, png_infop info) {
            for (int i = 0; i < c.chunks; ++i) {
                SetText(png, info, PNG_TEXT_COMPRESSION_zTXt, "Comment", text);
            }
        });
        // A run of one letter deflates to roughly a thousandth. The file must stay under a
        // hundredth of its text, about 31 KB for one 3 MiB chunk, or the case would not show a
        // small file inflating into a large one.
        ASSERT_LT(file.size(), c.chunks * c.each / 100) << "the test file itself";
        const DecodedPicture decoded = DecodeWhole(file);
        EXPECT_TRUE(SamePicture(PatternPicture(5, 4), FromImage(decoded.image)));
        std::size_t kept_bytes = 0;
        for (const TextEntry& entry : decoded.metadata.texts) {
            kept_bytes += entry.text.size();
        }
        // Twice the limit leaves room for how libpng counts its memory. The eight chunks hold 24
        // MiB in all, so keeping every one would break this bound, with the limit at the 8 MiB the
        // notes name.
        EXPECT_LE(kept_bytes, 2 * kMostMetadataBytes);
        // How many of the eight are kept depends on libpng's own accounting, so the test asks for
        // at least one and at most seven.
        if (c.kept_chunks == SIZE_MAX) {
            EXPECT_GT(decoded.metadata.texts.size(), 0u);
            EXPECT_LT(decoded.metadata.texts.size(), static_cast<std::size_t>(c.chunks));
        } else {
            EXPECT_EQ(decoded.metadata.texts.size(), c.kept_chunks);
        }
        if (c.note == nullptr) {
            // gtest evaluates the streamed part only on failure, that is when there is a note to
            // print, so an empty list is not indexed.
            EXPECT_TRUE(decoded.notes.empty()) << decoded.notes[0];
        } else {
            // ASSERT, as the next line indexes the list.
            ASSERT_EQ(decoded.notes.size(), 1u);
            EXPECT_EQ(decoded.notes[0], c.note);
        }
    }
}

// IHDR's colour type byte.
int ColourType(const Bytes& file) { return Chunks(file).at(0).data.at(9); }

TEST(PngGrey, GreyStaysGreyAndColourStaysColour) {
    struct {
        int in;
        bool grey;
        int out;
    } const cases[] = {{PNG_COLOR_TYPE_GRAY, true, PNG_COLOR_TYPE_GRAY},
                       {PNG_COLOR_TYPE_GRAY_ALPHA, true, PNG_COLOR_TYPE_GRAY_ALPHA},
                       {PNG_COLOR_TYPE_RGB, false, PNG_COLOR_TYPE_RGB},
                       {PNG_COLOR_TYPE_RGB_ALPHA, false, PNG_COLOR_TYPE_RGB_ALPHA}};
    for (const auto& c : cases) {
        // Decoded and encoded again with empty metadata, so the colour type written can follow
        // from the image alone.
        const DecodedPicture decoded = DecodeWhole(WriteTestPng(c.in, [](auto, auto) {}));
        EXPECT_EQ(c.grey, decoded.image.is_grey()) << "colour type " << c.in;
        EXPECT_EQ(c.out, ColourType(EncodeWhole(decoded.image, {}))) << "colour type " << c.in;
    }
    // A palette of grey colours is still a palette file: colour.
    const Picture palette = PalettePicture(6, 3, 4);
    EXPECT_FALSE(DecodeWhole(WritePng(palette, {PNG_COLOR_TYPE_PALETTE, 8})).image.is_grey());
}

// PNG allows an RGB profile only with colour pixels, so a grey image that is given one has to be
// written as RGB with the profile kept. PrepareOutput runs before encoding and may change both
// image and metadata, which is why the profile is compared with `metadata` as it stands
// afterwards.
TEST(PngGrey, GreyPictureWithRgbProfileIsWrittenAsRgb) {
    DecodedPicture decoded = DecodeWhole(WriteTestPng(PNG_COLOR_TYPE_GRAY, [](auto, auto) {}));
    Metadata metadata;
    metadata.icc_profile = TestProfile("RGB ");
    std::vector<std::string> notes;
    PrepareOutput(decoded.image, metadata, kPngFormat, PictureSettings{}, notes);
    const Bytes written = EncodeWhole(decoded.image, metadata);
    EXPECT_EQ(PNG_COLOR_TYPE_RGB, ColourType(written));
    EXPECT_EQ(metadata.icc_profile, DecodeWhole(written).metadata.icc_profile);
}

// --- What the encoder makes of metadata from elsewhere ---------------------------------------

Image SmallImage() { return ToImage(PatternPicture(6, 5)); }

// An ICC profile and sRGB both define the colour space, and PNG advises against having both. With
// all four values set, the profile has to win and the other three stay out of the file.
TEST(PngWrite, ProfileExcludesSrgbAndItsCompanions) {
    Metadata metadata;
    metadata.icc_profile = TestProfile();
    metadata.png_colour.srgb_intent = 0;
    metadata.png_colour.gamma = 45455;
    // A built-in array cannot be assigned to the optional std::array, so to_array makes a copy of
    // the right type.
    metadata.png_colour.chromaticities = std::to_array(kSrgbChrm);
    const Bytes written = EncodeWhole(SmallImage(), metadata);
    EXPECT_EQ("IHDR iCCP IDAT IEND", ChunkTypes(written));
    // The profile's default name, since none was given.
    const std::vector<Chunk> chunks = Chunks(written);
    const Chunk* iccp = FindChunk(chunks, "iCCP");
    ASSERT_NE(nullptr, iccp);
    // iCCP data begins with the name and a NUL, so building a string from the pointer stops at the
    // end of the name.
    EXPECT_EQ("ICC Profile", std::string(reinterpret_cast<const char*>(iccp->data.data())));
}

TEST(PngWrite, CommentsAsTextOrInternationalText) {
    Metadata metadata;
    // One comment for each route: ASCII fits tEXt, valid UTF-8 beyond ASCII needs iTXt, and bytes
    // that are not UTF-8 go into tEXt untouched, since iTXt must hold UTF-8.
    metadata.comments = {"plain words", "na\xC3\xAFve", "bytes \xE9 not UTF-8"};
    const Bytes written = EncodeWhole(SmallImage(), metadata);
    EXPECT_EQ("IHDR tEXt iTXt tEXt IDAT IEND", ChunkTypes(written));
    const DecodedPicture decoded = DecodeWhole(written);
    ASSERT_EQ(3u, decoded.metadata.texts.size());
    // Comments come back as texts under the keyword "Comment", in their old order and with the
    // same bytes.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ("Comment", decoded.metadata.texts[i].keyword) << i;
        EXPECT_EQ(metadata.comments[i], decoded.metadata.texts[i].text) << i;
    }
    EXPECT_TRUE(decoded.metadata.texts[1].international);
}

TEST(PngWrite, XmpIsUncompressedInternationalText) {
    Metadata metadata;
    metadata.xmp = kXmp + std::string(4000, ' ');  // long enough that other text is compressed
    const Bytes written = EncodeWhole(SmallImage(), metadata);
    const std::vector<Chunk> chunks = Chunks(written);
    const Chunk* itxt = FindChunk(chunks, "iTXt");
    ASSERT_NE(nullptr, itxt);
    const std::string keyword = "XML:com.adobe.xmp";
    // iTXt data starts with the keyword, a NUL, the compression flag and the compression method.
    // The keyword has 17 bytes, so the flag is at index 18, and more than 19 bytes must be there
    // before it is read.
    ASSERT_GT(itxt->data.size(), keyword.size() + 2);
    EXPECT_EQ(keyword, std::string(reinterpret_cast<const char*>(itxt->data.data())));
    EXPECT_EQ(0, itxt->data[keyword.size() + 1]) << "compression flag";
    EXPECT_EQ(metadata.xmp, DecodeWhole(written).metadata.xmp);
}

// An inch is 0.0254 m: 300 / 0.0254 = 11811.02 gives 11811, and 72 / 0.0254 = 2834.65 gives 2835.
// The second shows that the value is rounded, as cutting it off would give 2834. The two axes
// differ so that a swap would be noticed.
TEST(PngWrite, ResolutionInInchesBecomesPixelsPerMetre) {
    Metadata metadata;
    metadata.resolution = Resolution{Resolution::Unit::kInch, 300, 72};
    const std::vector<Chunk> chunks = Chunks(EncodeWhole(SmallImage(), metadata));
    const Chunk* phys = FindChunk(chunks, "pHYs");
    ASSERT_NE(nullptr, phys);
    const Bytes expected = {0, 0, 0x2E, 0x23, 0, 0, 0x0B, 0x13, 1};  // 11811, 2835, metre
    EXPECT_EQ(expected, phys->data);
}

TEST(PngWrite, KeywordsLibpngWouldRefuseAreLeftOut) {
    Metadata metadata;
    // PNG keywords have 1 to 79 characters, with no space at either end and no two in a row. The
    // first three break one of these rules each; the last is the control that must survive.
    for (const char* keyword : {"", " leading", "two  spaces", "kept"}) {
        metadata.texts.push_back(TextEntry{keyword, "text", false, "", ""});
    }
    // One character over the limit of 79.
    metadata.texts.push_back(TextEntry{std::string(80, 'k'), "text", false, "", ""});
    metadata.icc_profile = TestProfile();
    // A control character is not allowed in a profile name. The profile itself must still be
    // written, under the default name.
    metadata.icc_name = "bad\x01name";
    const Bytes written = EncodeWhole(SmallImage(), metadata);
    const DecodedPicture decoded = DecodeWhole(written);
    ASSERT_EQ(1u, decoded.metadata.texts.size());
    EXPECT_EQ("kept", decoded.metadata.texts[0].keyword);
    EXPECT_EQ("", decoded.metadata.icc_name);  // written as "ICC Profile"
    EXPECT_EQ(metadata.icc_profile, decoded.metadata.icc_profile);
}

// --- Damage libpng lives with ---------------------------------------------------------------

TEST(PngRead, ChunkWithBadChecksumIsSkippedWithANote) {
    Bytes file = WriteTestPng(PNG_COLOR_TYPE_RGB, [](png_structp png, png_infop info) {
        SetText(png, info, PNG_TEXT_COMPRESSION_NONE, "Title", "damaged");
    });
    // The last byte of the tEXt chunk's CRC.
    const std::string text = "tEXt";
    // Looks for the type name, which sits 4 bytes into its chunk, after the length field.
    auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
    ASSERT_NE(file.end(), at);
    const std::size_t start = static_cast<std::size_t>(at - file.begin()) - 4;
    const std::size_t length = 5 + 7;  // "Title\0damaged"
    file[start + 8 + length + 3] ^= 0xFF;
    const DecodedPicture decoded = DecodeWhole(file);
    // The text must not be passed on once its checksum fails, and the one note has to name the
    // chunk type so that the user learns what was lost.
    EXPECT_TRUE(decoded.metadata.texts.empty());
    ASSERT_EQ(1u, decoded.notes.size());
    EXPECT_NE(std::string::npos, decoded.notes[0].find("tEXt")) << decoded.notes[0];
}

// `file` with a chunk of `type` holding `data` put in after IHDR, its CRC right.
Bytes WithChunkAfterHeader(const Bytes& file, const char* type, const Bytes& data) {
    // The length field, big-endian. It counts the data alone, not the type or the CRC.
    Bytes chunk = {
        static_cast<std::uint8_t>(data.size() >> 24), static_cast<std::uint8_t>(data.size() >> 16),
        static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // PNG's CRC covers the type and the data but not the length, hence the 4 bytes skipped at the
    // front.
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    // Most significant byte first, as PNG stores its numbers.
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    Bytes out = file;
    // The signature takes 8 bytes and IHDR 4 + 4 + 13 + 4 = 25, which makes 33. PNG wants colour
    // chunks before the palette and the pixels, and right after IHDR meets that for any file.
    out.insert(out.begin() + 33, chunk.begin(), chunk.end());  // past the signature and IHDR
    return out;
}

TEST(PngRead, MalformedColourChunksAreSkippedWithANote) {
    const Bytes plain = WriteTestPng(PNG_COLOR_TYPE_RGB, [](auto, auto) {});
    // One fault each: an sRGB chunk of two bytes where one belongs, an intent of 7 where 0 to 3
    // exist, a gamma of zero, and a cHRM of 3 bytes instead of 32.
    struct {
        const char* type;
        Bytes data;
    } const cases[] = {
        {"sRGB", {0, 0}}, {"sRGB", {7}}, {"gAMA", {0, 0, 0, 0}}, {"cHRM", {1, 2, 3}}};
    for (const auto& c : cases) {
        const DecodedPicture decoded = DecodeWhole(WithChunkAfterHeader(plain, c.type, c.data));
        EXPECT_FALSE(decoded.metadata.png_colour.srgb_intent.has_value()) << c.type;
        EXPECT_FALSE(decoded.metadata.png_colour.gamma.has_value()) << c.type;
        EXPECT_FALSE(decoded.metadata.png_colour.chromaticities.has_value()) << c.type;
        // Exactly one note, so the damage is reported once and the rest of the file raises no
        // complaint.
        ASSERT_EQ(1u, decoded.notes.size()) << c.type;
        EXPECT_NE(std::string::npos, decoded.notes[0].find(c.type)) << decoded.notes[0];
    }
    // And a well-formed one the same way, so that the helper is known to work.
    EXPECT_EQ(
        std::optional<int>(3),
        DecodeWhole(WithChunkAfterHeader(plain, "sRGB", {3})).metadata.png_colour.srgb_intent);
}

TEST(PngRead, ChunkClaimingMoreThanTheFileIsRefused) {
    // A few bytes that claim 1.6 GB of text: refused before anything is allocated for it.
    const Bytes whole = WriteTestPng(PNG_COLOR_TYPE_RGB, [](auto, auto) {});
    for (const char* type : {"tEXt", "zTXt", "iTXt", "eXIf", "iCCP"}) {
        // The pixels are left out, so the claimed chunk is the last thing in the file.
        Bytes file(whole.begin(), whole.begin() + 33);  // signature and IHDR
        // 0x6105001A is 1,627,717,658. It lies below PNG's ceiling of 2^31 - 1 for a chunk length,
        // so it is not refused for being an illegal number.
        const std::uint8_t header[] = {0x61, 0x05, 0x00, 0x1A};
        file.insert(file.end(), header, header + 4);
        file.insert(file.end(), type, type + 4);
        // Three bytes of data and no CRC, far less than the header claims.
        const std::string data = "Key";
        file.insert(file.end(), data.begin(), data.end());
        const Expected<DecodedPicture> decoded =
            DecodeImage(file.data(), file.size(), ImageLimits{});
        // ASSERT, because there is a reason to read only if decoding failed.
        ASSERT_FALSE(decoded.ok()) << type;
        EXPECT_EQ("cannot read PNG: file ends early", decoded.reason()) << type;
    }
}

// --- The pixel data ---------------------------------------------------------------------------

// Undoes the filters, written from PNG's definition for the check.
Bytes Unfilter(const Bytes& data, std::size_t row_bytes, std::size_t bpp, std::size_t rows) {
    // `data` holds one filter byte before each row, so it needs rows * (row_bytes + 1) bytes;
    // `out` holds the rows without it. Rows are undone from the top, as a row may refer to the
    // finished one above.
    Bytes out(row_bytes * rows);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t type = data[y * (row_bytes + 1)];
        const std::uint8_t* in = &data[y * (row_bytes + 1) + 1];
        std::uint8_t* row = &out[y * row_bytes];
        const std::uint8_t* up = y > 0 ? row - row_bytes : nullptr;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            // The finished bytes one pixel to the left, above, and above to the left. Those
            // outside the picture count as 0, which covers the first row and the first `bpp` bytes
            // of a row.
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = up != nullptr && i >= bpp ? up[i - bpp] : 0;
            int predictor = 0;
            switch (type) {
                case 1:
                    predictor = a;
                    break;
                case 2:
                    predictor = b;
                    break;
                case 3:
                    // Summed as int, so 255 and 255 average to 255 instead of wrapping first.
                    predictor = (a + b) / 2;
                    break;
                case 4: {
                    // Paeth takes the neighbour closest to a + b - c, with ties going to a, then
                    // b. For a = 100, b = 110, c = 105, p is 105 and the distances are 5, 5 and 0,
                    // so c is chosen.
                    const int p = a + b - c;
                    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                    break;
                }
                default:
                    break;
            }
            // Addition is modulo 256: a stored 250 with a predictor of 10 gives 260, kept as 4.
            row[i] = static_cast<std::uint8_t>(in[i] + predictor);
        }
    }
    return out;
}

TEST(PngPixelData, EveryFilterInflatesToThePixels) {
    // 700 x 900 RGBA: 2801 bytes a row, so several bands of whole rows and a short last band.
    const Picture picture = PhotoPicture(700, 900);
    const std::size_t row_bytes = 4 * 700;
    Bytes rgba;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            rgba.insert(rgba.end(), picture.Rgb(x, y), picture.Rgb(x, y) + 3);
            // Alpha that changes from pixel to pixel, cut to a byte: x = 300 and y = 5 give 297,
            // stored as 41.
            rgba.push_back(static_cast<std::uint8_t>(x ^ y));
        }
    }
    // Hands out pointers straight into `rgba` and leaves the buffer it is offered unused. `rgba`
    // therefore must not change or go away while rows are being compressed.
    const PngRowSource rows = [&](std::int32_t y, std::uint8_t*) {
        return rgba.data() + row_bytes * static_cast<std::size_t>(y);
    };
    // Values 0 to 4 are PNG's own filter types; 5 is one more setting. Unfilter reads the type
    // from the front of each row, so the check needs no knowledge of the setting used.
    for (int filter = 0; filter <= 5; ++filter) {
        PngCompression settings;
        settings.filter = static_cast<PngFilter>(filter);
        settings.threads = 3;
        auto pieces = CompressPngRows(rows, picture.height, row_bytes, 4, settings);
        ASSERT_TRUE(pieces.ok()) << pieces.reason();
        ASSERT_GT(pieces->size(), 2u) << "one band only: the joins go untested";
        Bytes stream;
        // The pieces belong to one zlib stream and make sense only when joined in order; a bad
        // join would show as an inflate or checksum error below.
        for (const auto& piece : *pieces) {
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        Bytes filtered((row_bytes + 1) * picture.height);
        uLongf size = static_cast<uLongf>(filtered.size());
        // uncompress checks the header and the checksum too.
        ASSERT_EQ(Z_OK, uncompress(filtered.data(), &size, stream.data(),
                                   static_cast<uLong>(stream.size())))
            << "filter " << filter;
        // uncompress sets `size` to what it really produced, so a stream that ends early but
        // cleanly is caught here: 2801 * 900 = 2,520,900 bytes are due.
        ASSERT_EQ(filtered.size(), size) << "filter " << filter;
        const Bytes back =
            Unfilter(filtered, row_bytes, 4, static_cast<std::size_t>(picture.height));
        // std::mismatch rather than ==, so that a failure can name the first wrong byte. Equal
        // data leaves the iterators at the end, and the message that dereferences them is built
        // only on failure.
        const auto mismatch = std::mismatch(back.begin(), back.end(), rgba.begin());
        EXPECT_EQ(back.end(), mismatch.first)
            << "filter " << filter << ": byte " << (mismatch.first - back.begin()) << " is "
            << int{*mismatch.first} << ", not " << int{*mismatch.second};
    }
}

TEST(PngPixelData, SameFileForEveryThreadCount) {
    // Smooth and noisy halves, so that some bands are compressed twice and some once.
    Picture picture = PhotoPicture(1200, 1000);
    for (std::int32_t y = 0; y < 500; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            std::uint8_t* rgb = picture.Rgb(x, y);
            // A smooth grey ramp over the upper 500 rows, from 0 at the left to 1199 / 8 = 149 at
            // the right; the lower rows keep the photo pattern.
            rgb[0] = rgb[1] = rgb[2] = static_cast<std::uint8_t>(x / 8);
        }
    }
    const Image image = ToImage(picture);
    // The single-threaded file is the reference that the others must match byte for byte.
    const Bytes one = EncodeWhole(image, {}, 1);
    for (unsigned threads : {2u, 5u, 16u, 0u}) {
        const Bytes other = EncodeWhole(image, {}, threads);
        ASSERT_EQ(one.size(), other.size()) << threads << " threads";
        // EXPECT_TRUE on == rather than EXPECT_EQ, which would print both files in full on a
        // mismatch.
        EXPECT_TRUE(one == other) << threads << " threads";
    }
    // Equal files could still be equally wrong, so the reference is decoded and compared with the
    // source. That settles it for the others as well.
    EXPECT_TRUE(SamePicture(picture, Decode(one)));
}

// At 16 bits too, with alpha: a pixel is 8 bytes, which the filters reach back across bands.
TEST(PngPixelData, SixteenBitsSameFileForEveryThreadCount) {
    const Picture picture = PatternPicture16(900, 800, true);
    const Image image = ToImage(picture);
    const Bytes one = EncodeWhole(image, {}, 1);
    for (unsigned threads : {3u, 0u}) {
        const Bytes other = EncodeWhole(image, {}, threads);
        EXPECT_TRUE(one == other) << threads << " threads";
    }
    EXPECT_TRUE(SamePicture(picture, Decode(one)));
}

TEST(PngPixelData, EveryEffortKeepsThePixels) {
    // Flat colour above, noise below: bands of both kinds.
    Picture picture = PhotoPicture(900, 700);
    for (std::int32_t y = 0; y < 350; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            std::uint8_t* rgb = picture.Rgb(x, y);
            // Blocks of one colour, 16 pixels wide and 4 high, with red up to 899 / 16 = 56 and
            // blue up to 349 / 4 = 87.
            rgb[0] = static_cast<std::uint8_t>(x / 16);
            rgb[1] = 40;
            rgb[2] = static_cast<std::uint8_t>(y / 4);
        }
    }
    const Image image = ToImage(picture);
    // Indexed by the numeric value of PngEffort. The comparisons at the end rely on fast, default
    // and small being 0, 1 and 2.
    std::size_t sizes[3] = {};
    for (PngEffort effort : {PngEffort::kFast, PngEffort::kDefault, PngEffort::kSmall}) {
        std::FILE* file = std::tmpfile();
        EncodeOptions options;
        options.png_effort = effort;
        ASSERT_TRUE(EncodeImage(image, {}, kPngFormat, options, file).ok());
        // The position after encoding is taken as the file's size, which holds as long as the
        // encoder leaves the stream at its end. It has to be read before the rewind.
        Bytes bytes(static_cast<std::size_t>(std::ftell(file)));
        std::rewind(file);
        ASSERT_EQ(bytes.size(), std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        const auto index = static_cast<std::size_t>(effort);
        sizes[index] = bytes.size();
        EXPECT_TRUE(SamePicture(picture, Decode(bytes))) << "effort " << index;
    }
    // More effort may not make the file larger; equal sizes are accepted.
    EXPECT_LE(sizes[1], sizes[0]);
    EXPECT_LE(sizes[2], sizes[1]);
}

TEST(PngPixelData, AlphaAndGreyRoundTripExactly) {
    // An odd width and height, so that the rows do not come out at some round size.
    const Picture with_alpha = PatternPicture(301, 97, true);
    EXPECT_TRUE(SamePicture(with_alpha, Decode(EncodeWhole(ToImage(with_alpha), {}))));
    Picture grey = PatternPicture(301, 97, true);
    for (std::size_t i = 0; i < grey.rgb.size(); i += 3) {
        // Green and blue take the value of red. A grey file stores one sample for a pixel and
        // could not give back three different ones, so the exact comparison below depends on this.
        grey.rgb[i + 1] = grey.rgb[i + 2] = grey.rgb[i];
    }
    Image grey_image = ToImage(grey);
    // The flag marks the image as grey, and the colour type checked below shows that the encoder
    // honoured it and kept the alpha channel.
    grey_image.set_grey(true);
    const Bytes written = EncodeWhole(grey_image, {});
    EXPECT_EQ(PNG_COLOR_TYPE_GRAY_ALPHA, ColourType(written));
    EXPECT_TRUE(SamePicture(grey, Decode(written)));
}

}  // namespace
}  // namespace filterhost::test
