// The byte-level metadata code that hosts without libjpeg, libpng and exiv2 use (the Windows
// host, after the system's codecs): JPEG segments and PNG chunks read from a file's bytes as
// libjpeg and libpng read them, metadata written into an encoder's file as the Linux encoders
// write it, EXIF orientation and preview edited in place as exiv2 reports them, and damaged or
// cut-short input never read outside its buffer (the sanitize preset checks that).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "metadata/exif_in_place.h"
#include "metadata/jpeg_segments.h"
#include "metadata/metadata_limit.h"
#include "metadata/photoshop_resources.h"
#include "metadata/png_chunks.h"
#include "metadata/tiff_exif.h"
#include "metadata/tiff_metadata.h"
#include "metadata/zlib_inflate.h"
#include "pipeline/picture_preparation.h"
#include "tool_output.h"
#if FILTERHOST_WITH_JPEG && FILTERHOST_WITH_PNG
#include "codecs/jpeg_codec.h"
#include "codecs/png_codec.h"
#endif
#if FILTERHOST_WITH_EXIF
#include "metadata/exif_block.h"
#endif
#if FILTERHOST_WITH_TIFF
#include "codecs/tiff_codec.h"
#endif
#include <zlib.h>

namespace filterhost::test {
namespace {

// ---- fixtures -----------------------------------------------------------------------------

void Put(Bytes& out, std::uint32_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void PutEntry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
              std::uint32_t value, int value_size) {
    Put(out, tag, 2);
    Put(out, type, 2);
    Put(out, count, 4);
    Put(out, value, value_size);
    Put(out, 0, 4 - value_size);
}

// Big-endian EXIF: IFD0 with Orientation, 300 dpi and the EXIF directory's pointer; the EXIF
// directory with PixelXDimension (LONG) and PixelYDimension (SHORT); an IFD1 preview
// directory; then the resolution's rationals.
struct ExifLayout {
    static constexpr std::size_t kIfd0 = 8;
    static constexpr std::size_t kOrientationValue = kIfd0 + 2 + 8;
    static constexpr std::size_t kIfd0Next = kIfd0 + 2 + 5 * 12;
    static constexpr std::size_t kPhoto = kIfd0Next + 4;
    static constexpr std::size_t kPixelX = kPhoto + 2 + 8;
    static constexpr std::size_t kPixelY = kPhoto + 2 + 12 + 8;
    static constexpr std::size_t kIfd1 = kPhoto + 2 + 2 * 12 + 4;
    static constexpr std::size_t kRationals = kIfd1 + 2 + 12 + 4;
};

Bytes ExifBlock(int orientation, std::uint32_t width, std::uint32_t height) {
    using L = ExifLayout;
    Bytes exif = {'M', 'M', 0, 42};
    Put(exif, L::kIfd0, 4);
    Put(exif, 5, 2);
    PutEntry(exif, 274, 3, 1, static_cast<std::uint32_t>(orientation), 2);
    PutEntry(exif, 282, 5, 1, L::kRationals, 4);
    PutEntry(exif, 283, 5, 1, L::kRationals + 8, 4);
    PutEntry(exif, 296, 3, 1, 2, 2);
    PutEntry(exif, 34665, 4, 1, L::kPhoto, 4);
    Put(exif, L::kIfd1, 4);
    Put(exif, 2, 2);
    PutEntry(exif, 0xA002, 4, 1, width, 4);
    PutEntry(exif, 0xA003, 3, 1, height, 2);
    Put(exif, 0, 4);
    Put(exif, 1, 2);
    PutEntry(exif, 259, 3, 1, 6, 2);
    Put(exif, 0, 4);
    for (const std::uint32_t value : {600u, 2u, 300u, 1u}) {
        Put(exif, value, 4);
    }
    return exif;
}

// A profile libjpeg and libpng take: a display header, one tag, and filler bytes to `size`.
Bytes Profile(std::size_t size, const char* colour_space = "RGB ") {
    Bytes profile(size, 0);
    profile[0] = static_cast<std::uint8_t>(size >> 24);
    profile[1] = static_cast<std::uint8_t>(size >> 16);
    profile[2] = static_cast<std::uint8_t>(size >> 8);
    profile[3] = static_cast<std::uint8_t>(size);
    profile[8] = 0x04;
    profile[9] = 0x20;
    std::memcpy(&profile[12], "mntr", 4);
    std::memcpy(&profile[16], colour_space, 4);
    std::memcpy(&profile[20], "XYZ ", 4);
    std::memcpy(&profile[36], "acsp", 4);
    const std::uint8_t d50[] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&profile[68], d50, sizeof d50);
    profile[131] = 1;  // a 'cprt' tag of 8 bytes at 144
    std::memcpy(&profile[132], "cprt", 4);
    profile[139] = 144;
    profile[143] = 8;
    std::memcpy(&profile[144], "text", 4);
    for (std::size_t i = 200; i < size; ++i) {
        profile[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    }
    return profile;
}

// One IPTC dataset, 2:25 (a keyword), in Photoshop's resources.
std::vector<std::uint8_t> IptcBlock(const std::string& keyword) {
    std::string iptc = "\x1C\x02\x19";
    iptc += static_cast<char>(keyword.size() >> 8);
    iptc += static_cast<char>(keyword.size() & 0xFF);
    iptc += keyword;
    const Bytes bytes = BytesOf(iptc);
    return PhotoshopBlockFromIptc(bytes.data(), bytes.size());
}

const std::string kXmp =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
    "xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>"
    "<rdf:Alt><rdf:li xml:lang='x-default'>bytes title</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// Everything a photo carries; a profile of `profile_size` bytes (over 65,519: two JPEG chunks,
// and two stored deflate blocks in PNG).
Metadata RichMetadata(std::size_t profile_size) {
    Metadata metadata;
    metadata.icc_profile = Profile(profile_size);
    metadata.exif = ExifBlock(6, 40, 30);
    metadata.xmp = kXmp;
    metadata.photoshop = IptcBlock("bytes keyword");
    // The last two long enough for the Linux encoder to compress them in PNG: zTXt, and
    // (beyond Latin-1) compressed iTXt.
    metadata.comments = {"first comment", std::string(1500, 'x'), ""};
    for (int i = 0; i < 700; ++i) {
        metadata.comments.back() += "\xC3\xA9";  // é
    }
    metadata.resolution = Resolution{Resolution::Unit::kInch, 150, 150};
    return metadata;
}

// What differs between two pictures' metadata, field by field with both values (or sizes).
std::string Differences(const Metadata& expected, const Metadata& actual) {
    std::ostringstream out;
    const auto bytes = [&](const char* name, const auto& a, const auto& b) {
        if (a != b) {
            out << name << ": expected " << a.size() << " bytes, got " << b.size()
                << (a.size() == b.size() ? " (contents differ)" : "") << "\n";
        }
    };
    bytes("icc_profile", expected.icc_profile, actual.icc_profile);
    bytes("exif", expected.exif, actual.exif);
    bytes("xmp", expected.xmp, actual.xmp);
    bytes("photoshop", expected.photoshop, actual.photoshop);
    if (expected.icc_name != actual.icc_name) {
        out << "icc_name: expected '" << expected.icc_name << "', got '" << actual.icc_name
            << "'\n";
    }
    const auto comments = [](const Metadata& m) {
        std::string all;
        for (const std::string& c : m.comments) {
            all += "[" + c + "]";
        }
        for (const TextEntry& t : m.texts) {
            all += "{" + t.keyword + (t.international ? "/i" : "") + ": " + t.text + "}";
        }
        return all;
    };
    if (comments(expected) != comments(actual)) {
        out << "comments and texts: expected " << comments(expected) << ", got " << comments(actual)
            << "\n";
    }
    const auto resolution = [](const std::optional<Resolution>& r) {
        return r ? std::to_string(static_cast<int>(r->unit)) + ":" + std::to_string(r->x) + "x" +
                       std::to_string(r->y)
                 : std::string("none");
    };
    if (resolution(expected.resolution) != resolution(actual.resolution)) {
        out << "resolution: expected " << resolution(expected.resolution) << ", got "
            << resolution(actual.resolution) << "\n";
    }
    return out.str();
}

Bytes Compressed(const Bytes& data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

// PNG's CRC-32 of a chunk's type and data, the bytes of `png` from `start` on.
std::uint32_t CrcFrom(const Bytes& png, std::size_t start) {
    return static_cast<std::uint32_t>(
        crc32(0, png.data() + start, static_cast<uInt>(png.size() - start)));
}

// `bytes` in a buffer of exactly its size, so that a read past the end is caught.
std::unique_ptr<std::uint8_t[]> Exact(const std::uint8_t* bytes, std::size_t size) {
    auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0) {
        std::memcpy(copy.get(), bytes, size);
    }
    return copy;
}

// Each prefix of `file`, and `file` with each byte set to 0x00 and to 0xFF, through `parse`.
template <class Parse>
void EveryDamage(const Bytes& file, Parse parse) {
    for (std::size_t size = 0; size <= file.size(); ++size) {
        const auto copy = Exact(file.data(), size);
        parse(copy.get(), size);
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
            const auto copy = Exact(file.data(), file.size());
            copy[at] = value;
            parse(copy.get(), file.size());
        }
    }
}

#if FILTERHOST_WITH_JPEG && FILTERHOST_WITH_PNG

Bytes Encoded(const FormatInfo& format, const Image& image, const Metadata& metadata) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    const Status status = &format == &kJpegFormat
                              ? EncodeJpeg(image, metadata, EncodeOptions{}, out)
                              : EncodePng(image, metadata, EncodeOptions{}, out);
    EXPECT_TRUE(status) << status.reason();
    Bytes bytes;
    std::rewind(out);
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(out);
    return bytes;
}

Metadata Decoded(const FormatInfo& format, const Bytes& file) {
    Expected<DecodedPicture> decoded = &format == &kJpegFormat
                                           ? DecodeJpeg(file.data(), file.size(), ImageLimits{})
                                           : DecodePng(file.data(), file.size(), ImageLimits{});
    EXPECT_TRUE(decoded) << decoded.reason();
    return decoded ? decoded->metadata : Metadata{};
}

Metadata ReadFromBytes(const FormatInfo& format, const Bytes& file) {
    Metadata metadata;
    std::vector<std::string> notes;
    const Status status = &format == &kJpegFormat
                              ? ReadJpegMetadata(file.data(), file.size(), metadata, notes)
                              : ReadPngMetadata(file.data(), file.size(), metadata, notes);
    EXPECT_TRUE(status) << status.reason();
    EXPECT_TRUE(notes.empty()) << notes.front();
    return metadata;
}

Bytes WithMetadata(const FormatInfo& format, const Bytes& file, const Metadata& metadata) {
    Expected<Bytes> with = &format == &kJpegFormat
                               ? WithJpegMetadata(file.data(), file.size(), metadata)
                               : WithPngMetadata(file.data(), file.size(), metadata);
    EXPECT_TRUE(with) << with.reason();
    return with ? *with : Bytes{};
}

struct FormatCase {
    const char* name;
    const FormatInfo* format;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ByteLevel : public ::testing::TestWithParam<FormatCase> {};

// Read from the bytes as the library codec reads the same file: files written by the host's
// Linux encoder, with a profile in one chunk and in two.
TEST_P(ByteLevel, ReadsWhatTheLibraryReads) {
    const FormatInfo& format = *GetParam().format;
    for (const std::size_t profile_size : {std::size_t{1024}, std::size_t{70000}}) {
        SCOPED_TRACE("profile of " + std::to_string(profile_size) + " bytes");
        const Bytes file =
            Encoded(format, ToImage(PhotoPicture(40, 30)), RichMetadata(profile_size));
        EXPECT_EQ(Differences(Decoded(format, file), ReadFromBytes(format, file)), "");
    }
}

// An encoder's plain file with the metadata put in reads back, through the library codec,
// as the Linux encoder's own file does; for JPEG the segments are the same bytes.
TEST_P(ByteLevel, WritesWhatTheLinuxEncoderWrites) {
    const FormatInfo& format = *GetParam().format;
    const Image image = ToImage(PhotoPicture(40, 30));
    for (const std::size_t profile_size : {std::size_t{1024}, std::size_t{70000}}) {
        SCOPED_TRACE("profile of " + std::to_string(profile_size) + " bytes");
        const Metadata metadata = RichMetadata(profile_size);
        const Bytes linux_file = Encoded(format, image, metadata);
        // Written again over a file that already has metadata: the old is replaced, not doubled.
        const Bytes plain = Encoded(format, image, RichMetadata(2048));
        const Bytes written = WithMetadata(format, plain, metadata);
        EXPECT_EQ(Differences(Decoded(format, linux_file), Decoded(format, written)), "");
        if (&format == &kJpegFormat) {
            std::vector<Segment> expected;
            std::vector<Segment> actual;
            for (const Segment& s : ReadSegments(linux_file)) {
                if ((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE) {
                    expected.push_back(s);
                }
            }
            for (const Segment& s : ReadSegments(written)) {
                if ((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE) {
                    actual.push_back(s);
                }
            }
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(actual[i].marker, expected[i].marker) << "segment " << i;
                EXPECT_TRUE(SameBytes(expected[i].data, actual[i].data)) << "segment " << i;
            }
        }
    }
}

// exiftool, which is neither codec, reads what the byte-level writer put in.
TEST_P(ByteLevel, ExiftoolReadsWhatIsWritten) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const FormatInfo& format = *GetParam().format;
    const Bytes plain = Encoded(format, ToImage(PhotoPicture(40, 30)), Metadata{});
    TempDir dir;
    const std::string path = dir / (std::string("out.") + GetParam().name);
    Metadata metadata = RichMetadata(70000);
    metadata.comments = {"first comment", "second comment"};
    WriteFile(path, WithMetadata(format, plain, metadata));
    const std::string tags = ToolOutput(
        "exiftool -q -q -s -s -s -n -Orientation -XMP:Title -IPTC:Keywords -Comment "
        "-ICC_Profile:ProfileClass -ExifImageWidth '" +
        path + "'");
    // exiftool shows a JPEG's first comment and a PNG's last.
    EXPECT_EQ(tags, std::string("6\nbytes title\nbytes keyword\n") +
                        (&format == &kJpegFormat ? "first" : "second") + " comment\nmntr\n40\n");
    const std::string warnings = ToolOutput("exiftool -q -q -validate -warning -a '" + path + "'");
    EXPECT_EQ(warnings.find("CRC"), std::string::npos) << warnings;
}

INSTANTIATE_TEST_SUITE_P(Formats, ByteLevel,
                         ::testing::Values(FormatCase{"jpg", &kJpegFormat},
                                           FormatCase{"png", &kPngFormat}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cut short or with any one byte changed, a file is read or refused, never read outside.
TEST(ByteLevelDamage, NeverReadsOutside) {
    const Image image = ToImage(PhotoPicture(8, 6));
    const Metadata metadata = RichMetadata(600);
    for (const FormatInfo* row : {&kJpegFormat, &kPngFormat}) {
        const FormatInfo& format = *row;
        const Bytes file = Encoded(format, image, metadata);
        EveryDamage(file, [&](const std::uint8_t* bytes, std::size_t size) {
            Metadata read;
            std::vector<std::string> notes;
            if (&format == &kJpegFormat) {
                (void)ReadJpegMetadata(bytes, size, read, notes);
                (void)WithJpegMetadata(bytes, size, metadata);
            } else {
                (void)ReadPngMetadata(bytes, size, read, notes);
                (void)WithPngMetadata(bytes, size, metadata);
            }
        });
    }
    const Bytes exif = ExifBlock(6, 40, 30);
    EveryDamage(exif, [](const std::uint8_t* bytes, std::size_t size) {
        std::vector<std::uint8_t> block(bytes, bytes + size);
        (void)EditExifInPlace(block, true, 40, 30);
    });
}

#endif  // FILTERHOST_WITH_JPEG && FILTERHOST_WITH_PNG

// What a damaged file gives: the reason, or the notes, for each fault.
TEST(ByteLevelDamage, SaysWhatIsWrong) {
    const auto jpeg = [](std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); };
    struct Case {
        const char* name;
        Bytes file;
        std::string reason;  // empty: read, with `note`
        std::string note;
    };
    const Bytes icc1 = BytesOf(std::string("ICC_PROFILE\0\x01\x02", 14) + "abc");
    Bytes missing_chunk = {0xFF, 0xD8, 0xFF, 0xE2, 0, static_cast<std::uint8_t>(icc1.size() + 2)};
    missing_chunk.insert(missing_chunk.end(), icc1.begin(), icc1.end());
    missing_chunk.insert(missing_chunk.end(), {0xFF, 0xDA});
    const Case cases[] = {
        {"not_jpeg", jpeg({0x89, 'P'}), "not a JPEG file: no start-of-image marker", ""},
        {"segment_past_end", jpeg({0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0x00, 'E', 'x'}),
         "JPEG marker segments are damaged: a segment runs past the end", ""},
        {"length_cut_off", jpeg({0xFF, 0xD8, 0xFF, 0xE1, 0x10}),
         "JPEG marker segments are damaged: a segment's length is cut off", ""},
        {"length_below_two", jpeg({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xDA}),
         "JPEG marker segments are damaged: a segment runs past the end", ""},
        {"icc_chunk_missing", missing_chunk, "",
         "ICC profile chunks are incomplete or inconsistent; profile dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Metadata metadata;
        std::vector<std::string> notes;
        const auto copy = Exact(c.file.data(), c.file.size());
        const Status status = ReadJpegMetadata(copy.get(), c.file.size(), metadata, notes);
        EXPECT_EQ(status ? std::string() : status.reason(), c.reason);
        EXPECT_EQ(notes.empty() ? std::string() : notes.front(), c.note);
        EXPECT_TRUE(metadata.icc_profile.empty());
    }
}

// Bytes that are no marker, and fill bytes, are skipped as libjpeg skips them.
TEST(ByteLevelDamage, JpegBytesBetweenSegmentsAreSkipped) {
    const Bytes file = {0xFF, 0xD8, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0xFE,
                        0x00, 0x04, 'h',  'i',  0xFF, 0xDA, 0x00, 0x02};
    Metadata metadata;
    std::vector<std::string> notes;
    const auto copy = Exact(file.data(), file.size());
    const Status status = ReadJpegMetadata(copy.get(), file.size(), metadata, notes);
    ASSERT_TRUE(status) << status.reason();
    EXPECT_EQ(metadata.comments, std::vector<std::string>{"hi"});
}

// What the compressed chunks of one file inflate to is bounded all together: past the bound a
// chunk is skipped with a note, and the others are read.
TEST(ByteLevelDamage, PngInflatesNoMoreThanItsBound) {
    const Bytes zeros(kMostMetadataBytes / 2 + 1, 0);
    const Bytes big = Compressed(zeros, 9);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const std::string& type, const Bytes& data) {
        Put(png, static_cast<std::uint32_t>(data.size()), 4);
        const std::size_t start = png.size();
        png.insert(png.end(), type.begin(), type.end());
        png.insert(png.end(), data.begin(), data.end());
        Put(png, CrcFrom(png, start), 4);
    };
    Bytes ztxt = BytesOf(std::string("Big\0\0", 5));
    ztxt.insert(ztxt.end(), big.begin(), big.end());
    chunk("IHDR", Bytes(13, 1));
    chunk("zTXt", ztxt);
    chunk("zTXt", ztxt);
    chunk("tEXt", BytesOf(std::string("Comment\0kept", 12)));
    chunk("IEND", {});
    Metadata metadata;
    std::vector<std::string> notes;
    ASSERT_TRUE(ReadPngMetadata(png.data(), png.size(), metadata, notes));
    EXPECT_EQ(notes, std::vector<std::string>{"PNG zTXt chunk is malformed or inflates past " +
                                              std::to_string(kMostMetadataBytes >> 20) +
                                              " MiB of metadata; skipped"});
    ASSERT_EQ(metadata.texts.size(), 2u);
    EXPECT_EQ(metadata.texts[0].text.size(), zeros.size());
    EXPECT_EQ(metadata.texts[1].text, "kept");
}

// A chunk with a wrong CRC is skipped with a note, and its neighbours read.
TEST(ByteLevelDamage, PngChunkWithWrongCrcIsSkipped) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const std::string& type, const Bytes& data, bool right) {
        Put(png, static_cast<std::uint32_t>(data.size()), 4);
        const std::size_t start = png.size();
        png.insert(png.end(), type.begin(), type.end());
        png.insert(png.end(), data.begin(), data.end());
        const std::uint32_t crc = CrcFrom(png, start);
        Put(png, right ? crc : crc ^ 1, 4);
    };
    chunk("IHDR", Bytes(13, 1), true);
    chunk("tEXt", BytesOf(std::string("Comment\0damaged", 15)), false);
    chunk("tEXt", BytesOf(std::string("Comment\0kept", 12)), true);
    chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}, true);
    chunk("IEND", {}, true);
    Metadata metadata;
    std::vector<std::string> notes;
    const auto copy = Exact(png.data(), png.size());
    ASSERT_TRUE(ReadPngMetadata(copy.get(), png.size(), metadata, notes));
    EXPECT_EQ(notes, std::vector<std::string>{"PNG tEXt chunk has a wrong CRC; skipped"});
    ASSERT_EQ(metadata.texts.size(), 1u);
    EXPECT_EQ(metadata.texts[0].text, "kept");
    ASSERT_TRUE(metadata.resolution);
    EXPECT_DOUBLE_EQ(metadata.resolution->x, 28.35);
}

// ---- TIFF ---------------------------------------------------------------------------------

#if FILTERHOST_WITH_TIFF
Bytes TiffFile(const Image& image, const Metadata& metadata) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    const Status status = EncodeTiff(image, metadata, EncodeOptions{}, out);
    EXPECT_TRUE(status) << status.reason();
    Bytes bytes;
    std::rewind(out);
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(out);
    return bytes;
}

// What a TIFF's first directory holds beside EXIF, which the byte-level code leaves alone.
Metadata TiffMetadata(int orientation) {
    Metadata metadata = RichMetadata(5000);
    metadata.exif.clear();
    metadata.orientation = orientation;
    metadata.resolution.reset();  // the system's encoder writes it
    return metadata;
}

// Read from a libtiff file as libtiff reads it, and written into one so that libtiff reads it
// back the same, pixels included, in both byte orders' worth of files libtiff writes here.
TEST(TiffBytes, ReadAndWrittenAsLibtiffDoes) {
    const Image image = ToImage(PhotoPicture(40, 30));
    const Metadata metadata = TiffMetadata(6);
    const Bytes linux_file = TiffFile(image, metadata);
    Expected<DecodedPicture> expected = DecodeTiff(linux_file.data(), linux_file.size(), {});
    ASSERT_TRUE(expected) << expected.reason();
    Metadata read;
    std::vector<std::string> notes;
    ReadTiffMetadata(linux_file.data(), linux_file.size(), read, notes);
    EXPECT_EQ(Differences(expected->metadata, read), "");

    // Over a file that has metadata already: replaced, not doubled.
    const Bytes plain = TiffFile(image, TiffMetadata(3));
    Expected<Bytes> written = WithTiffMetadata(plain.data(), plain.size(), metadata);
    ASSERT_TRUE(written) << written.reason();
    Expected<DecodedPicture> back = DecodeTiff(written->data(), written->size(), {});
    ASSERT_TRUE(back) << back.reason();
    EXPECT_EQ(Differences(expected->metadata, back->metadata), "");
    EXPECT_EQ(back->metadata.orientation, 6);
    EXPECT_TRUE(SamePicture(FromImage(expected->image), FromImage(back->image)));
}

TEST(TiffBytes, ExiftoolReadsWhatIsWritten) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const Bytes plain = TiffFile(ToImage(PhotoPicture(40, 30)), Metadata{});
    Metadata metadata = TiffMetadata(8);
    metadata.comments = {"first comment", "second comment"};
    Expected<Bytes> written = WithTiffMetadata(plain.data(), plain.size(), metadata);
    ASSERT_TRUE(written) << written.reason();
    TempDir dir;
    const std::string path = dir / "out.tif";
    WriteFile(path, *written);
    EXPECT_EQ(ToolOutput("exiftool -q -q -s -s -s -n -Orientation -XMP:Title -IPTC:Keywords "
                         "-ImageDescription -ICC_Profile:ProfileClass '" +
                         path + "'"),
              "8\nbytes title\nbytes keyword\nfirst comment.second comment\nmntr\n");
    // exiftool's checks find no more than in libtiff's own file with the same metadata.
    const std::string original = dir / "libtiff.tif";
    WriteFile(original, TiffFile(ToImage(PhotoPicture(40, 30)), metadata));
    const std::string ours =
        ToolOutput("exiftool -q -q -validate -warning -a -s -s -s '" + path + "'");
    const std::string theirs =
        ToolOutput("exiftool -q -q -validate -warning -a -s -s -s '" + original + "'");
    std::istringstream lines(ours.substr(ours.find('\n') + 1));  // past the count
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(theirs.find(line), std::string::npos)
            << "exiftool warns of our file: " << line << "\nand of libtiff's only:\n"
            << theirs;
    }
}

// Big-endian camera EXIF: a model in IFD0; an exposure time (RATIONAL), an ISO speed (SHORT),
// the date and a maker note in the EXIF directory; a latitude (three RATIONALs) and its
// reference in the GPS directory.
Bytes CameraExifBlock() {
    constexpr std::uint32_t kExif = 50, kGps = 104, kModel = 134, kExposure = 140, kTaken = 148,
                            kMakerNote = 168, kLatitude = 176;
    Bytes exif = {'M', 'M', 0, 42};
    Put(exif, 8, 4);
    Put(exif, 3, 2);
    PutEntry(exif, 272, 2, 6, kModel, 4);
    PutEntry(exif, 34665, 4, 1, kExif, 4);
    PutEntry(exif, 34853, 4, 1, kGps, 4);
    Put(exif, 0, 4);
    Put(exif, 4, 2);
    PutEntry(exif, 0x829A, 5, 1, kExposure, 4);
    PutEntry(exif, 0x8827, 3, 1, 200, 2);
    PutEntry(exif, 0x9003, 2, 20, kTaken, 4);
    PutEntry(exif, 0x927C, 7, 8, kMakerNote, 4);
    Put(exif, 0, 4);
    Put(exif, 2, 2);
    PutEntry(exif, 1, 2, 2, 'N' << 8, 2);
    PutEntry(exif, 2, 5, 3, kLatitude, 4);
    Put(exif, 0, 4);
    for (const char c : std::string("Cam X", 6)) {
        exif.push_back(static_cast<std::uint8_t>(c));
    }
    Put(exif, 1, 4);
    Put(exif, 250, 4);
    for (const char c : std::string("2024:05:06 07:08:09", 20)) {
        exif.push_back(static_cast<std::uint8_t>(c));
    }
    exif.insert(exif.end(), {'M', 'A', 'K', 'E', 'R', 0, 0, 1});
    for (const std::uint32_t value : {48u, 1u, 30u, 1u, 0u, 1u}) {
        Put(exif, value, 4);
    }
    EXPECT_EQ(exif.size(), kLatitude + 24);
    return exif;
}

// Without exiv2, a camera's EXIF goes into a TIFF's directories entry by entry and comes back
// out as a block: exiftool reads the same values from both, turned into the little-endian
// order libtiff writes, the pixels untouched, and the maker note left out with a note.
TEST(TiffExif, CopiedIntoATiffAndBackAsExiftoolReadsIt) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const Bytes exif = CameraExifBlock();
    EXPECT_TRUE(CameraExifLeavesOut(exif));
    // The picture going into a TIFF says so where the maker note will stay behind.
    Image picture = ToImage(PhotoPicture(4, 3));
    Metadata going;
    going.exif = exif;
    std::vector<std::string> prepared;
    PrepareOutput(picture, going, kTiffFormat, PictureSettings{}, prepared);
    EXPECT_EQ(prepared, FILTERHOST_WITH_EXIF ? std::vector<std::string>{}
                                             : std::vector<std::string>{kMakerNoteNotMoved});
    const Image image = ToImage(PhotoPicture(40, 30));
    const Bytes plain = TiffFile(image, Metadata{});
    Expected<Bytes> tagged = WithTiffExif(plain.data(), plain.size(), exif);
    ASSERT_TRUE(tagged) << tagged.reason();
    Expected<DecodedPicture> decoded = DecodeTiff(tagged->data(), tagged->size(), {});
    ASSERT_TRUE(decoded) << decoded.reason();
    EXPECT_TRUE(SamePicture(FromImage(image), FromImage(decoded->image)));

    const std::string maker = "MAKER";
    EXPECT_EQ(std::search(tagged->begin(), tagged->end(), maker.begin(), maker.end()),
              tagged->end())
        << "the maker note was copied";
    std::vector<std::string> notes;
    const Bytes back = ExifFromTiffFile(tagged->data(), tagged->size(), notes);
    EXPECT_EQ(notes, std::vector<std::string>{});
    EXPECT_FALSE(CameraExifLeavesOut(back));
    TempDir dir;
    for (const auto& [name, bytes] :
         {std::pair{"tagged.tif", *tagged}, std::pair{"back.exif", back}}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        WriteFile(path, bytes);
        EXPECT_EQ(ToolOutput("exiftool -q -q -s -s -s -n -Model -ExposureTime -ISO "
                             "-DateTimeOriginal -GPSLatitude -GPSLatitudeRef '" +
                             path + "'"),
                  "Cam X\n0.004\n200\n2024:05:06 07:08:09\n48.5\nN\n");
    }
}

// Entries that share their values' bytes would each be copied: four of 3 MiB are refused,
// reading with a note and writing with the reason, before 12 MiB are copied; exiv2, which
// would copy them too, is not given the file.
TEST(TiffExif, EntriesClaimingTooMuchAreRefused) {
    constexpr std::uint32_t kShared = 3u << 20;
    constexpr std::uint32_t kValues = 8 + 2 + 5 * 12 + 4;
    Bytes exif = {'M', 'M', 0, 42};
    Put(exif, 8, 4);
    Put(exif, 5, 2);
    for (std::uint16_t tag = 0xC000; tag < 0xC004; ++tag) {
        PutEntry(exif, tag, 7, kShared, kValues, 4);
    }
    PutEntry(exif, 34665, 4, 1, 8, 4);  // the EXIF directory: IFD0 again
    Put(exif, 0, 4);
    exif.resize(kValues + kShared, 0x42);

    std::vector<std::string> notes;
    EXPECT_TRUE(ExifFromTiffFile(exif.data(), exif.size(), notes).empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("claim more than the 8 MiB"), std::string::npos) << notes[0];
    const Bytes plain = TiffFile(ToImage(PhotoPicture(4, 3)), Metadata{});
    Expected<Bytes> written = WithTiffExif(plain.data(), plain.size(), exif);
    ASSERT_FALSE(written);
    EXPECT_NE(written.reason().find("claim more than the 8 MiB"), std::string::npos)
        << written.reason();
#if FILTERHOST_WITH_EXIF
    std::vector<std::string> exiv2_notes;
    Expected<Bytes> through_exiv2 = ExifFromTiff(exif.data(), exif.size(), exiv2_notes);
    ASSERT_FALSE(through_exiv2);
    EXPECT_NE(through_exiv2.reason().find("claim 12 MiB"), std::string::npos)
        << through_exiv2.reason();
#endif
}

TEST(TiffBytes, DamagedFilesNeverReadOutside) {
    const Bytes file = TiffFile(ToImage(PhotoPicture(4, 3)), TiffMetadata(6));
    const Metadata metadata = TiffMetadata(2);
    EveryDamage(file, [&](const std::uint8_t* bytes, std::size_t size) {
        Metadata read;
        std::vector<std::string> notes;
        ReadTiffMetadata(bytes, size, read, notes);
        (void)WithTiffMetadata(bytes, size, metadata);
    });
    // And the camera's directories, damaged in the block or in the file.
    const Bytes exif = CameraExifBlock();
    EveryDamage(exif, [&](const std::uint8_t* bytes, std::size_t size) {
        (void)WithTiffExif(file.data(), file.size(), Bytes(bytes, bytes + size));
    });
    Expected<Bytes> tagged = WithTiffExif(file.data(), file.size(), exif);
    ASSERT_TRUE(tagged) << tagged.reason();
    EveryDamage(*tagged, [&](const std::uint8_t* bytes, std::size_t size) {
        std::vector<std::string> notes;
        (void)ExifFromTiffFile(bytes, size, notes);
    });
}
#endif  // FILTERHOST_WITH_TIFF

// ---- inflate ------------------------------------------------------------------------------

// Text that repeats (matches near and far) and bytes that do not (literals), at each level:
// stored blocks (0), fixed codes (1 on short input), dynamic codes (6, 9).
TEST(ZlibInflate, InflatesWhatZlibDeflates) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "ripple " + std::to_string(i % 97) + (i % 13 == 0 ? "\n" : " ");
    }
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {
        {"empty", {}},
        {"short", BytesOf("a")},
        {"text", BytesOf(text)},
        {"numbered", NumberedBytes(100000, 3)},
    };
    for (const auto& input : inputs) {
        for (const int level : {0, 1, 6, 9}) {
            SCOPED_TRACE(std::string(input.name) + " at level " + std::to_string(level));
            const Bytes stream = Compressed(input.data, level);
            const auto exact = Exact(stream.data(), stream.size());
            const std::optional<Bytes> inflated =
                InflateZlib(exact.get(), stream.size(), input.data.size());
            ASSERT_TRUE(inflated);
            EXPECT_TRUE(SameBytes(input.data, *inflated));
            if (!input.data.empty()) {
                EXPECT_FALSE(InflateZlib(exact.get(), stream.size(), input.data.size() - 1))
                    << "inflated past its limit";
            }
        }
    }
}

// Cut short or with any one byte changed, a stream is refused or inflates to what it held.
TEST(ZlibInflate, DamagedStreamsAreRefused) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "wave " + std::to_string(i * 7 % 31) + " ";
    }
    const Bytes data = BytesOf(text);
    for (const int level : {0, 1, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Bytes stream = Compressed(data, level);
        EveryDamage(stream, [&](const std::uint8_t* bytes, std::size_t size) {
            const std::optional<Bytes> inflated = InflateZlib(bytes, size, 1 << 20);
            if (inflated) {
                EXPECT_TRUE(SameBytes(data, *inflated)) << size << " bytes of " << stream.size();
            }
        });
    }
}

// ---- EXIF in place ------------------------------------------------------------------------

// Orientation, PixelX/YDimension and the preview link change where they lie; no other byte.
TEST(ExifInPlace, ChangesOnlyTheValuesItResets) {
    using L = ExifLayout;
    struct Case {
        const char* name;
        int orientation;
        bool reset;
        std::uint32_t pixel_x;  // expected after, for a stored 40 x 30 picture
        std::uint32_t pixel_y;
    };
    const Case cases[] = {
        {"transposed_5", 5, true, 30, 40},
        {"turned_6", 6, true, 30, 40},
        {"turned_8", 8, true, 30, 40},
        {"mirrored_2", 2, true, 40, 30},
        {"kept_without_reset", 6, false, 99, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = ExifBlock(c.orientation, 99, 77);
        Bytes after = before;
        const Expected<ExifFacts> facts = EditExifInPlace(after, c.reset, 40, 30);
        ASSERT_TRUE(facts) << facts.reason();
        EXPECT_EQ(facts->orientation, c.orientation);
        ASSERT_TRUE(facts->resolution);
        EXPECT_EQ(facts->resolution->unit, Resolution::Unit::kInch);
        EXPECT_DOUBLE_EQ(facts->resolution->x, 300);
        EXPECT_DOUBLE_EQ(facts->resolution->y, 300);
        ASSERT_EQ(after.size(), before.size());
        Bytes expected = before;
        expected[L::kIfd0Next + 3] = 0;  // the preview unlinked
        if (c.reset) {
            expected[L::kOrientationValue + 1] = 1;
            expected[L::kPixelX + 3] = static_cast<std::uint8_t>(c.pixel_x);
            expected[L::kPixelY + 1] = static_cast<std::uint8_t>(c.pixel_y);
        }
        EXPECT_TRUE(SameBytes(expected, after));
    }
}

// The unlinked preview's bytes are blanked, so that the unfiltered picture leaves with no file.
TEST(ExifInPlace, BlanksTheUnlinkedPreview) {
    constexpr std::size_t kIfd1 = 14;
    constexpr std::size_t kPreview = kIfd1 + 2 + 2 * 12 + 4;
    Bytes before = {'M', 'M', 0, 42};
    Put(before, 8, 4);
    Put(before, 0, 2);  // IFD0: no entries
    Put(before, kIfd1, 4);
    Put(before, 2, 2);
    PutEntry(before, 0x0201, 4, 1, kPreview, 4);
    PutEntry(before, 0x0202, 4, 1, 4, 4);
    Put(before, 0, 4);
    before.insert(before.end(), {0xFF, 0xD8, 0xFF, 0xD9});
    Bytes after = before;
    ASSERT_TRUE(EditExifInPlace(after, true, 1, 1));
    Bytes expected = before;
    std::fill(expected.begin() + 8 + 2, expected.begin() + 8 + 6, 0);  // the link
    std::fill(expected.begin() + kPreview, expected.end(), 0);         // the preview
    EXPECT_TRUE(SameBytes(expected, after));
}

TEST(ExifInPlace, RefusesABlockWithoutItsFirstDirectory) {
    struct Case {
        const char* name;
        Bytes block;
        const char* reason;
    };
    Bytes outside = ExifBlock(6, 1, 1);
    outside[7] = 0xF0;  // IFD0 at 240, past the end
    Bytes cut = ExifBlock(6, 1, 1);
    cut.resize(ExifLayout::kIfd0 + 20);
    const Case cases[] = {
        {"no_header", BytesOf("JFIF"), "EXIF block has no valid TIFF header"},
        {"directory_outside", outside, "EXIF block's first directory lies outside it"},
        {"directory_cut_short", cut, "EXIF block's first directory is cut short"},
    };
    for (const Case& c : cases) {
        Bytes block = c.block;
        const Expected<ExifFacts> facts = EditExifInPlace(block, true, 1, 1);
        ASSERT_FALSE(facts) << c.name;
        EXPECT_EQ(facts.reason(), c.reason) << c.name;
        EXPECT_TRUE(SameBytes(c.block, block)) << c.name << ": a refused block was changed";
    }
}

#if FILTERHOST_WITH_EXIF
// On a camera's EXIF (exiftool's, with maker notes and a preview), the in-place edit reports
// what exiv2 reports, and exiftool reads the edit: orientation 1, the camera kept, no preview.
TEST(ExifInPlace, AgreesWithExiv2AndExiftool) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    TempDir dir;
    const std::string photo = dir / "camera.jpg";
    WriteFile(photo, WriteJpeg(PhotoPicture(40, 30), JpegKind{}));
    const std::string thumb = dir / "thumb.jpg";
    WriteFile(thumb, WriteJpeg(PhotoPicture(8, 6), JpegKind{}));
    const std::string tag =
        "exiftool -q -overwrite_original -Orientation#=8 -Make=Canon "
        "-Model='Canon EOS' -XResolution=240 -YResolution=240 "
        "-ResolutionUnit=inches '-ThumbnailImage<=" +
        thumb + "' '" + photo + "'";
    ASSERT_EQ(std::system(tag.c_str()), 0) << tag;
    Metadata metadata;
    std::vector<std::string> notes;
    const Bytes file = ReadFile(photo);
    ASSERT_TRUE(ReadJpegMetadata(file.data(), file.size(), metadata, notes));
    ASSERT_FALSE(metadata.exif.empty());

    Expected<CleanedExif> exiv2 = CleanExif(metadata.exif, true, 40, 30);
    ASSERT_TRUE(exiv2) << exiv2.reason();
    Bytes edited = metadata.exif;
    Expected<ExifFacts> facts = EditExifInPlace(edited, true, 40, 30);
    ASSERT_TRUE(facts) << facts.reason();
    EXPECT_EQ(facts->orientation, exiv2->orientation);
    EXPECT_EQ(facts->orientation, 8);
    ASSERT_TRUE(facts->resolution && exiv2->resolution);
    EXPECT_EQ(facts->resolution->unit, exiv2->resolution->unit);
    EXPECT_DOUBLE_EQ(facts->resolution->x, exiv2->resolution->x);

    metadata.exif = edited;
    const std::string out = dir / "edited.jpg";
    Expected<Bytes> written = WithJpegMetadata(file.data(), file.size(), metadata);
    ASSERT_TRUE(written) << written.reason();
    WriteFile(out, *written);
    EXPECT_EQ(ToolOutput("exiftool -q -q -s -s -s -n -Orientation -Model -IFD1:all '" + out + "'"),
              "1\nCanon EOS\n");
}
#endif  // FILTERHOST_WITH_EXIF

}  // namespace
}  // namespace filterhost::test
