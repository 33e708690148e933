// Bad input from a table: truncated files, random bytes behind valid signatures, impossible or
// huge sizes in headers, and damaged data. Each must fail to decode with a reason, and the
// program must exit 1 with one "filterhost: FILE: reason" line, not crash, and leave no file.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "host_test_support.h"

namespace filterhost::test {
namespace {

// ---- valid files the bad ones are made from ---------------------------------------------------

// 40 pixels a row: no BMP row padding, so that cutting off any byte loses pixel data.
constexpr std::int32_t kWidth = 40;
// Together with the width this gives 1200 pixels. The table's reason text "more than the limit of
// 1199" spells out that product less one, so changing either size means changing the text too.
constexpr std::int32_t kHeight = 30;

// Each of these functions encodes its picture on the first call and then returns the same object.
// Callers that damage the bytes must work on a copy, or every later case would start from a
// damaged source.
const Bytes& ValidPng() {
    static const Bytes bytes =
        WritePng(PatternPicture(kWidth, kHeight, true), {PNG_COLOR_TYPE_RGB_ALPHA, 8});
    return bytes;
}
const Bytes& ValidJpeg() {
    static const Bytes bytes = WriteJpeg(PhotoPicture(kWidth, kHeight), {90});
    return bytes;
}
const Bytes& ValidBmp() {
    static const Bytes bytes = WriteBmp(PatternPicture(kWidth, kHeight), {});
    return bytes;
}
// Eight colours with 8-bit indices leave the values 8 to 255 without a palette entry, which
// PaletteBmpWithIndexBeyondPalette relies on.
const Bytes& ValidPaletteBmp() {
    static const Bytes bytes = [] {
        BmpKind kind;
        kind.bits = 8;
        kind.palette_size = 8;
        return WriteBmp(PalettePicture(kWidth, kHeight, 8), kind);
    }();
    return bytes;
}

// ---- ways to damage them ----------------------------------------------------------------------

Bytes Cut(const Bytes& bytes, std::size_t length) {
    // The length must not exceed the size, since the end iterator is computed without a check.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// A fixed seed gives the same 400 bytes on every run, so a failing case can be repeated. The
// intact signature gets the file as far as the decoder of its format.
Bytes RandomAfter(const Bytes& magic, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes = magic;
    for (int i = 0; i < 400; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(random()));
    }
    return bytes;
}

// PNG and JPEG store numbers high byte first, unlike BMP. The bytes are overwritten in place, so
// they must already exist, and bits above the lowest 16 are dropped: 60000 is stored as EA 60.
void Put16Big(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}
void Put32Big(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// A BMP header field changed: width at 18, height at 22, bits at 28, compression at 30,
// header size at 14, pixel offset at 10.
Bytes BmpWith(const Bytes& valid, std::size_t at, std::uint32_t value, int size = 4) {
    Bytes bytes = valid;
    // The depth at 28 is a two-byte field directly before the compression at 30. A four-byte write
    // there would change both, and the case would no longer test one fault.
    if (size == 2) {
        PutLittle16(bytes, at, value);
    } else {
        PutLittle32(bytes, at, value);
    }
    return bytes;
}

Bytes PngChunk(const char* type, const Bytes& data) {
    Bytes chunk(4);
    Put32Big(chunk, 0, static_cast<std::uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i) {
        chunk.push_back(static_cast<std::uint8_t>(type[i]));
    }
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length field, hence the start at byte
    // 4. It has to be computed before the tail is appended, while the chunk ends with its data.
    const uLong crc =
        crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    Bytes tail(4);
    Put32Big(tail, 0, static_cast<std::uint32_t>(crc));
    chunk.insert(chunk.end(), tail.begin(), tail.end());
    return chunk;
}

// A PNG whose header claims `width` x `height` RGB pixels, with a little image data after it,
// so that a decoder gets past the header.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header(13, 0);
    Put32Big(header, 0, width);
    Put32Big(header, 4, height);
    header[8] = 8;  // bit depth
    header[9] = 2;  // RGB
    Bytes data(64, 0);
    // compressBound gives the largest size the packed data could need. compress then replaces
    // packed_size with the size really used, and the resize drops the unused end so that the IDAT
    // length is right.
    uLongf packed_size = compressBound(static_cast<uLong>(data.size()));
    Bytes packed(packed_size);
    compress(packed.data(), &packed_size, data.data(), static_cast<uLong>(data.size()));
    packed.resize(packed_size);
    for (const Bytes& chunk :
         {PngChunk("IHDR", header), PngChunk("IDAT", packed), PngChunk("IEND", {})}) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    return bytes;
}

// The offset of the first chunk of `type` in a PNG.
std::size_t FindPngChunk(const Bytes& bytes, const char* type) {
    // The walk starts behind the 8-byte signature. Each step skips 12 bytes besides the data: four
    // each for length, type and checksum. The offset returned is that of the length field, so the
    // type is at +4 and the data at +8.
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint32_t length = static_cast<std::uint32_t>(
            bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
        if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4)) {
            return at;
        }
        at += 12 + length;
    }
    // Marks the test as failed but still returns the offset of the first chunk, so that callers
    // index inside the file.
    ADD_FAILURE() << "no " << type << " chunk";
    return 8;
}

// Bytes in the middle of the IDAT data flipped, with the chunk's CRC made right again, so
// that only zlib can notice.
Bytes PngWithDamagedImageData() {
    Bytes bytes = ValidPng();
    const std::size_t at = FindPngChunk(bytes, "IDAT");
    const std::uint32_t length = static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 |
                                                            bytes[at + 2] << 8 | bytes[at + 3]);
    // Flips 16 bytes from the midpoint on, which stay inside the chunk only if it holds at least
    // 32 bytes of data. XOR with a nonzero mask is certain to change each of them.
    for (std::size_t i = at + 8 + length / 2; i < at + 8 + length / 2 + 16; ++i) {
        bytes[i] ^= 0x5A;
    }
    // length + 4 because the checksum starts at the chunk type. It must run after the flips, or
    // libpng would report the checksum and zlib would never be the one to object.
    const uLong crc = crc32(crc32(0, nullptr, 0), bytes.data() + at + 4, length + 4);
    Put32Big(bytes, at + 8 + length, static_cast<std::uint32_t>(crc));
    return bytes;
}

Bytes PngWithBadHeaderCrc() {
    Bytes bytes = ValidPng();
    bytes[8 + 8 + 13] ^= 0xFF;  // first byte of IHDR's CRC
    return bytes;
}

// The offset of a JPEG marker segment (0xFF, marker), walking the segments from the start.
std::size_t FindJpegSegment(const Bytes& bytes, std::initializer_list<std::uint8_t> markers) {
    // Starts behind the two-byte start-of-image marker. A segment's length counts its own two
    // bytes but not the marker, so the step is 2 plus that length. A byte other than 0xFF where a
    // marker belongs ends the walk.
    for (std::size_t at = 2; at + 4 <= bytes.size();) {
        if (bytes[at] != 0xFF) {
            break;
        }
        if (std::find(markers.begin(), markers.end(), bytes[at + 1]) != markers.end()) {
            return at;
        }
        at += 2 + (bytes[at + 2] << 8 | bytes[at + 3]);
    }
    ADD_FAILURE() << "no such JPEG segment";
    return 2;
}

Bytes JpegClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes bytes = ValidJpeg();
    // The three markers are the baseline, extended and progressive frame headers. After marker
    // (2), length (2) and precision (1) come the height at +5 and the width at +7, in that order.
    const std::size_t sof = FindJpegSegment(bytes, {0xC0, 0xC1, 0xC2});
    Put16Big(bytes, sof + 5, height);
    Put16Big(bytes, sof + 7, width);
    return bytes;
}

// An end-of-image marker in the middle of the coded data.
Bytes JpegCutByMarker() {
    Bytes bytes = ValidJpeg();
    const std::size_t sos = FindJpegSegment(bytes, {0xDA});
    // Coded data begins right after the scan header, whose length again leaves out the marker. The
    // new marker goes a third of the way in, and the bytes behind it stay, so the file keeps its
    // full length.
    const std::size_t data = sos + 2 + (bytes[sos + 2] << 8 | bytes[sos + 3]);
    const std::size_t middle = data + (bytes.size() - data) / 3;
    bytes[middle] = 0xFF;
    bytes[middle + 1] = 0xD9;
    return bytes;
}

Bytes PaletteBmpWithIndexBeyondPalette() {
    Bytes bytes = ValidPaletteBmp();
    // Reads the pixel offset from the header instead of assuming one, because the palette lies
    // between the headers and the pixels. With 8 bits a pixel, one byte is one index.
    const std::uint32_t pixels = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | bytes[13] << 24;
    bytes[pixels + 5] = 200;  // the palette has 8 colours
    return bytes;
}

// ---- the table -----------------------------------------------------------------------------

struct BadInput {
    std::string name;
    std::string file_name;
    // A function rather than the bytes themselves, so a damaged file is built only when its case
    // runs. Both tests call it, so it must give the same bytes each time.
    std::function<Bytes()> make;
    std::string reason;  // a part of the reason the host must give
    std::uint64_t max_pixels = kDefaultMaxPixels;
    // Run with --strict: a JPEG whose damage libjpeg could fill in is otherwise read with a
    // note.
    bool strict = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

constexpr const char* kNotAnImage = "not a picture in a format filterhost reads";

// Builds the same twelve cases for each of the four valid files, then adds hand-written ones that
// each aim at a single check. Names become test names, so they must be unique and use only
// letters, digits and underscores.
std::vector<BadInput> BadInputTable() {
    struct Source {
        const char* format;
        const char* file_name;
        const Bytes& (*valid)();
        std::size_t magic;
        const char* reason;
        bool strict = false;
    };
    const Source sources[] = {
        {"png", "input.png", ValidPng, 8, "cannot read PNG"},
        {"jpeg", "input.jpg", ValidJpeg, 3, "cannot read JPEG", true},
        {"bmp", "input.bmp", ValidBmp, 2, "cannot read BMP"},
        {"palette_bmp", "input.bmp", ValidPaletteBmp, 2, "cannot read BMP"},
    };
    std::vector<BadInput> cases;
    for (const Source& s : sources) {
        const std::size_t size = s.valid().size();
        // Inside the signature, inside the headers, inside the pixel data, one byte short.
        for (const std::size_t length : {std::size_t{1}, s.magic, std::size_t{20}, std::size_t{60},
                                         size / 3, size / 2, size - 13, size - 1}) {
            // A file cut inside its signature is not recognised at all, while one cut right after
            // it fails in its own decoder: PNG cut to 1 byte expects the general reason, cut to 8
            // "cannot read PNG". The lambda copies s because the sources array is gone by the time
            // it runs.
            cases.push_back({std::string(s.format) + "_cut_to_" + std::to_string(length),
                             s.file_name, [s, length] { return Cut(s.valid(), length); },
                             length < s.magic ? kNotAnImage : s.reason, kDefaultMaxPixels,
                             s.strict});
        }
        for (const unsigned seed : {1u, 2u, 3u}) {
            cases.push_back({std::string(s.format) + "_random_bytes_" + std::to_string(seed),
                             s.file_name,
                             [s, seed] { return RandomAfter(Cut(s.valid(), s.magic), seed); },
                             s.reason, kDefaultMaxPixels, s.strict});
        }
        // The file is undamaged; its 1200 pixels are just one more than the limit set here.
        // AreValid checks the other side, a limit of exactly 1200.
        cases.push_back({std::string(s.format) + "_beyond_max_pixels", s.file_name,
                         [s] { return s.valid(); }, "more than the limit of 1199",
                         kWidth * kHeight - 1});
    }

    const auto bmp = [](std::size_t at, std::uint32_t value) {
        return [at, value] { return BmpWith(ValidBmp(), at, value); };
    };
    // As a signed 32-bit height this is -2147483648, whose positive counterpart does not fit in 32
    // bits, so a decoder cannot simply negate it.
    const std::uint32_t int_min = 0x80000000u;
    const std::uint32_t int_max = 0x7FFFFFFFu;
    // Sizes are chosen to get past the earlier checks and reach the one named in the reason. With
    // both sides 2^31 - 1 the picture has 2^62 - 2^32 + 1 pixels, just under the raised limit of
    // 2^62, so the refusal has to come from the addressing check.
    const std::vector<BadInput> more = {
        {"empty_file", "input.png", [] { return Bytes{}; }, "file is empty"},
        {"pcx_file", "input.pcx", [] { return Bytes{0x0A, 5, 1, 8, 0, 0, 0, 0, 9, 0, 9, 0}; },
         kNotAnImage},

        {"bmp_zero_width", "input.bmp", bmp(18, 0), "has no pixels"},
        {"bmp_negative_width", "input.bmp", bmp(18, static_cast<std::uint32_t>(-5)),
         "has no pixels"},
        {"bmp_zero_height", "input.bmp", bmp(22, 0), "has no pixels"},
        {"bmp_most_negative_height", "input.bmp", bmp(22, int_min),
         "beyond what a filter can take"},
        {"bmp_huge", "input.bmp",
         [] { return BmpWith(BmpWith(ValidBmp(), 18, 100000), 22, 100000); },
         "more than the limit"},
        {"bmp_at_limit_without_pixels", "input.bmp",
         [] { return BmpWith(BmpWith(ValidBmp(), 18, 20000), 22, 20000); },
         "file ends inside the pixel data"},
        {"bmp_beyond_addressable", "input.bmp",
         [=] { return BmpWith(BmpWith(ValidBmp(), 18, int_max), 22, int_max); },
         "too large to address", std::uint64_t{1} << 62},
        {"bmp_7_bit", "input.bmp", [] { return BmpWith(ValidBmp(), 28, 7, 2); },
         "unsupported pixel depth"},
        {"bmp_embedded_jpeg", "input.bmp", [] { return BmpWith(ValidPaletteBmp(), 30, 4); },
         "unsupported compression"},
        {"bmp_broken_bit_mask", "input.bmp",
         [] {
             BmpKind kind;
             kind.bits = 32;
             kind.compression = 3;
             kind.header_size = 108;
             // Two runs of ones, bits 12 to 15 and 20 to 23, with a gap of four zeros between
             // them.
             kind.masks[0] = 0x00F0F000;
             return WriteBmp(PatternPicture(8, 8), kind);
         },
         "not contiguous"},
        {"bmp_bad_header_size", "input.bmp", bmp(14, 7), "unknown header size"},
        {"bmp_pixels_beyond_end", "input.bmp", bmp(10, 0xFFFFFF00u),
         "file ends inside the pixel data"},
        {"bmp_colour_beyond_palette", "input.bmp", PaletteBmpWithIndexBeyondPalette,
         "beyond the 8-colour palette"},

        {"png_zero_width", "input.png", [] { return PngClaiming(0, 10); }, "cannot read PNG"},
        {"png_width_over_31_bits", "input.png", [] { return PngClaiming(0x80000000u, 10); },
         "cannot read PNG"},
        {"png_huge", "input.png", [] { return PngClaiming(30000, 30000); }, "more than the limit"},
        {"png_bad_header_crc", "input.png", PngWithBadHeaderCrc, "cannot read PNG"},
        {"png_damaged_image_data", "input.png", PngWithDamagedImageData, "cannot read PNG"},

        {"jpeg_zero_height", "input.jpg", [] { return JpegClaiming(kWidth, 0); },
         "cannot read JPEG"},
        {"jpeg_zero_width", "input.jpg", [] { return JpegClaiming(0, kHeight); },
         "cannot read JPEG"},
        {"jpeg_huge", "input.jpg", [] { return JpegClaiming(60000, 60000); },
         "more than the limit"},
        {"jpeg_cut_by_marker", "input.jpg", JpegCutByMarker, "cannot read JPEG", kDefaultMaxPixels,
         true},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, DecoderGivesAReason) {
    const BadInput& c = GetParam();
    const Bytes bytes = c.make();
    ImageLimits limits;
    limits.max_pixels = c.max_pixels;
    limits.refuse_damage = c.strict;
    const Expected<DecodedPicture> image = DecodeImage(bytes.data(), bytes.size(), limits);
    // The message reads the picture, which exists only when decoding succeeded; the streamed part
    // is evaluated only in that failing case.
    ASSERT_FALSE(image.ok()) << "decoded to " << image->image.width() << " x "
                             << image->image.height();
    EXPECT_NE(image.reason().find(c.reason), std::string::npos)
        << "expected a reason with \"" << c.reason << "\", got \"" << image.reason() << "\"";
}

TEST_P(BadInputs, ProgramFailsCleanlyAndLeavesNoFile) {
    const BadInput& c = GetParam();
    TempDir dir;
    const std::string input = dir / c.file_name;
    WriteFile(input, c.make());
    std::vector<std::string> arguments;
    // Passed only when the case sets its own limit, so the other cases also run against the
    // program's default.
    if (c.max_pixels != kDefaultMaxPixels) {
        arguments = {"--max-pixels", std::to_string(c.max_pixels)};
    }
    if (c.strict) {
        arguments.push_back("--strict");
    }
    arguments.push_back(input);
    arguments.push_back(dir / "output.png");

    const RunResult result = RunFilterhost(arguments);
    EXPECT_EQ(result.exit_code, 1) << result;
    const std::string prefix = "filterhost: " + input + ": ";
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the prefix.
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result;
    // Only the input may remain: neither an output file nor a temporary one.
    EXPECT_EQ(dir.List(), std::vector<std::string>{c.file_name});
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(BadInputTable()),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             return info.param.name;
                         });

// The table's files are bad only for what was done to them: the originals go through, and a
// limit of exactly their pixel count lets them.
TEST(BadInputSources, AreValid) {
    for (const auto& [name, bytes] : {std::pair{"input.png", ValidPng()},
                                      {"input.jpg", ValidJpeg()},
                                      {"input.bmp", ValidBmp()},
                                      {"input.bmp", ValidPaletteBmp()}}) {
        SCOPED_TRACE(name);
        TempDir dir;
        WriteFile(dir / name, bytes);
        const RunResult result = RunFilterhost(
            {"--max-pixels", std::to_string(kWidth * kHeight), dir / name, dir / "out.bmp"});
        EXPECT_EQ(result.exit_code, 0) << result;
        // The expected picture is warped from the decoded bytes, not from the pattern they were
        // written from, because JPEG does not give the original samples back.
        EXPECT_TRUE(SamePicture(Rippled(Decode(bytes)), DecodeFile(dir / "out.bmp")));
    }
}

}  // namespace
}  // namespace filterhost::test
