// Every format of the table keeps its contract with the rest of the host: the names and
// extensions users type find it, its signature recognises its files, the build reads and
// writes what it says, what it writes losslessly comes back as it went in, and what it holds
// (alpha, grey) is what the pipeline prepares pictures for, and the memory its encoder takes is
// what the budget counts.
//
// The expectations are written here independently of the table, so that a row losing an
// alias, an extension or a capability fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "codecs/system_codecs.h"
#include "pipeline/picture_cost.h"
#include "pipeline/picture_preparation.h"
#include "test_pictures.h"

namespace filterhost::test {
namespace {

// A start of a file the format's signature accepts: `head` is what decides, `rest` what such a
// file has after it.
struct Signature {
    const char* kind;
    std::string head;
    std::string rest = {};
};

struct FormatCase {
    const FormatInfo* format;
    const char* name;
    std::vector<const char*> names;       // --format's values
    std::vector<const char*> extensions;  // lower case, with the dot
    std::vector<Signature> signatures;    // every kind of file start the format has
    // The row a file of the format is recognised as, where not its own (PPM's is PNM).
    const FormatInfo* content = nullptr;
    const char* build_option;  // "always" for one every build brings
    bool built;                // the build brings the format's own codec
    bool written = true;       // filterhost writes it where the codec is built
    bool alpha = false;
    bool grey = false;
    bool colour = true;      // false for a format of grey pictures alone
    bool photoshop = false;  // Photoshop's resources, IPTC among them
    bool lossless = false;   // a round trip gives back the very pixels
    // 16 bits a sample, which a build writes where its own codec is built or the system's
    // encoder keeps them.
    bool sixteen = false;
    // What its encoder takes a pixel beyond the picture, as the benchmark measured it.
    std::uint64_t encoder_cost = 0;
    EncodeOptions options = {};
};

EncodeOptions Lossless() {
    EncodeOptions options;
    options.lossless = true;
    return options;
}

const std::vector<FormatCase>& Cases() {
    using namespace std::string_literals;
    static const std::vector<FormatCase> cases = {
        {.format = &kPngFormat,
         .name = "PNG",
         .names = {"png"},
         .extensions = {".png"},
         .signatures = {{"PNG", "\x89PNG\r\n\x1a\n"s, "\0\0\0\x0DIHDR"s}},
         .build_option = "FILTERHOST_WITH_PNG",
         .built = FILTERHOST_WITH_PNG != 0,
         .alpha = true,
         .grey = true,
         .photoshop = true,
         .lossless = true,
         .sixteen = true,
         .encoder_cost = 4},
        {.format = &kJpegFormat,
         .name = "JPEG",
         .names = {"jpeg", "jpg"},
         .extensions = {".jpg", ".jpeg"},
         .signatures =
             {
                 {"JFIF", "\xFF\xD8\xFF"s, "\xE0\0\x10JFIF\0"s},
                 {"EXIF", "\xFF\xD8\xFF"s,
                  "\xE1\0\x18"
                  "Exif\0\0"s},
                 {"ICC profile first", "\xFF\xD8\xFF"s, "\xE2\x0B\xB8ICC_PROFILE\0"s},
                 {"Photoshop first", "\xFF\xD8\xFF"s, "\xED\0\x1CPhotoshop 3.0\0"s},
                 {"Adobe", "\xFF\xD8\xFF"s,
                  "\xEE\0\x0E"
                  "Adobe"s},
                 {"other APPn", "\xFF\xD8\xFF"s, "\xEF\0\x04"s},
                 {"comment first", "\xFF\xD8\xFF"s, "\xFE\0\x05hi\0"s},
                 {"tables first", "\xFF\xD8\xFF"s, "\xDB\0\x43\0"s},
                 {"Huffman tables first", "\xFF\xD8\xFF"s, "\xC4\0\x1F\0"s},
                 {"restart interval first", "\xFF\xD8\xFF"s, "\xDD\0\x04\0\x10"s},
                 {"baseline frame first", "\xFF\xD8\xFF"s, "\xC0\0\x11\x08"s},
                 {"progressive frame first", "\xFF\xD8\xFF"s, "\xC2\0\x11\x08"s},
                 {"fill byte", "\xFF\xD8\xFF"s, "\xFF\xE0\0\x10JFIF\0"s},
             },
         .build_option = "FILTERHOST_WITH_JPEG",
         .built = FILTERHOST_WITH_JPEG != 0,
         .grey = true,
         .photoshop = true,
         .encoder_cost = 0},
        {.format = &kBmpFormat,
         .name = "BMP",
         .names = {"bmp"},
         .extensions = {".bmp"},
         .signatures =
             {
                 {"OS/2 core header", "BM"s, "\x3A\0\0\0\0\0\0\0\x1A\0\0\0\x0C\0\0\0"s},
                 {"info header", "BM"s, "\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s},
                 {"V4 header", "BM"s, "\x9A\0\0\0\0\0\0\0\x7A\0\0\0\x6C\0\0\0"s},
                 {"V5 header", "BM"s, "\xAA\0\0\0\0\0\0\0\x8A\0\0\0\x7C\0\0\0"s},
             },
         .build_option = "always",
         .built = true,
         .alpha = true,
         .lossless = true,
         .encoder_cost = 0},
        {.format = &kTiffFormat,
         .name = "TIFF",
         .names = {"tiff", "tif"},
         .extensions = {".tif", ".tiff"},
         .signatures =
             {
                 {"little-endian", "II*\0"s, "\x08\0\0\0"s},
                 {"big-endian", "MM\0*"s, "\0\0\0\x08"s},
                 {"little-endian BigTIFF", "II+\0"s, "\x08\0\0\0\x10\0\0\0\0\0\0\0"s},
                 {"big-endian BigTIFF", "MM\0+"s, "\0\x08\0\0\0\0\0\0\0\0\0\x10"s},
             },
         .build_option = "FILTERHOST_WITH_TIFF",
         .built = FILTERHOST_WITH_TIFF != 0,
         .alpha = true,
         .grey = true,
         .photoshop = true,
         .lossless = true,
         .sixteen = true,
         .encoder_cost = 4},
        {.format = &kGifFormat,
         .name = "GIF",
         .names = {"gif"},
         .extensions = {".gif"},
         .signatures = {{"87a", "GIF87a"s, "\x01\0\x01\0\x80"s},
                        {"89a", "GIF89a"s, "\x01\0\x01\0\x80"s}},
         .build_option = "FILTERHOST_WITH_GIF",
         .built = FILTERHOST_WITH_GIF != 0,
         .written = FILTERHOST_WITH_GIF != 0,  // never through the system's encoder
         .alpha = true,
         .encoder_cost = 8},
        {.format = &kWebpFormat,
         .name = "WebP",
         .names = {"webp"},
         .extensions = {".webp"},
         .signatures =
             {
                 {"lossy", "RIFF\x1A\0\0\0WEBP"s, "VP8 "s},
                 {"lossless", "RIFF\x10\0\0\0WEBP"s, "VP8L"s},
                 {"extended", "RIFF\x24\0\0\0WEBP"s, "VP8X"s},
             },
         .build_option = "FILTERHOST_WITH_WEBP",
         .built = FILTERHOST_WITH_WEBP != 0,
         .alpha = true,
         .lossless = true,
         .encoder_cost = 24,
         .options = Lossless()},
        {.format = &kPnmFormat,
         .name = "PNM",
         .names = {"pnm"},
         .extensions = {".pnm"},
         .signatures =
             {
                 {"PBM text", "P1\n"s, "1 1\n0\n"s},
                 {"PGM text", "P2\n"s, "1 1\n255\n0\n"s},
                 {"PPM text", "P3\n"s, "1 1\n255\n0 0 0\n"s},
                 {"PBM", "P4\n"s, "1 1\n\x80"s},
                 {"PGM", "P5\n"s, "1 1\n255\n\0"s},
                 {"PPM", "P6\n"s, "1 1\n255\n\0\0\0"s},
                 {"PAM", "P7\n"s, "WIDTH 1\n"s},
                 {"a space after the magic", "P6 "s, "1 1 255\n"s},
                 {"a tab after the magic", "P5\t"s, "1 1 255\n"s},
                 {"a carriage return after the magic", "P4\r"s, "\n1 1\n"s},
                 {"a comment right after the magic", "P6#"s, " made by hand\n1 1\n255\n"s},
                 {"a comment right after PAM's magic", "P7#"s, " made by hand\nWIDTH 1\n"s},
             },
         .build_option = "always",
         .built = true,
         .alpha = true,
         .grey = true,
         .lossless = true,
         .sixteen = true,
         .encoder_cost = 0},
        {.format = &kPbmFormat,
         .name = "PBM",
         .names = {"pbm"},
         .extensions = {".pbm"},
         .signatures = {},
         .content = &kPnmFormat,
         .build_option = "always",
         .built = true,
         .written = false,
         .grey = true,
         .encoder_cost = 0},
        {.format = &kPgmFormat,
         .name = "PGM",
         .names = {"pgm"},
         .extensions = {".pgm"},
         .signatures = {},
         .content = &kPnmFormat,
         .build_option = "always",
         .built = true,
         .grey = true,
         .colour = false,
         .lossless = true,
         .sixteen = true,
         .encoder_cost = 0},
        {.format = &kPpmFormat,
         .name = "PPM",
         .names = {"ppm"},
         .extensions = {".ppm"},
         .signatures = {},
         .content = &kPnmFormat,
         .build_option = "always",
         .built = true,
         .lossless = true,
         .sixteen = true,
         .encoder_cost = 0},
        {.format = &kPamFormat,
         .name = "PAM",
         .names = {"pam"},
         .extensions = {".pam"},
         .signatures = {},
         .content = &kPnmFormat,
         .build_option = "always",
         .built = true,
         .alpha = true,
         .grey = true,
         .lossless = true,
         .sixteen = true,
         .encoder_cost = 0},
        {.format = &kHeicFormat,
         .name = "HEIC",
         .names = {"heic", "heif"},
         .extensions = {".heic", ".heif"},
         .signatures =
             {
                 {"heic",
                  "\0\0\0\x18"
                  "ftypheic"s,
                  "\0\0\0\0mif1heic"s},
                 {"heix",
                  "\0\0\0\x18"
                  "ftypheix"s,
                  "\0\0\0\0mif1heix"s},
                 {"heim",
                  "\0\0\0\x10"
                  "ftypheim"s,
                  "\0\0\0\0"s},
                 {"heis",
                  "\0\0\0\x10"
                  "ftypheis"s,
                  "\0\0\0\0"s},
                 {"hevc",
                  "\0\0\0\x18"
                  "ftyphevc"s,
                  "\0\0\0\0msf1hevc"s},
                 {"hevx",
                  "\0\0\0\x10"
                  "ftyphevx"s,
                  "\0\0\0\0"s},
                 {"hevm",
                  "\0\0\0\x10"
                  "ftyphevm"s,
                  "\0\0\0\0"s},
                 {"hevs",
                  "\0\0\0\x10"
                  "ftyphevs"s,
                  "\0\0\0\0"s},
                 {"mif1",
                  "\0\0\0\x18"
                  "ftypmif1"s,
                  "\0\0\0\0mif1heic"s},
                 {"msf1",
                  "\0\0\0\x10"
                  "ftypmsf1"s,
                  "\0\0\0\0"s},
             },
         .build_option = "FILTERHOST_WITH_HEIF",
         .built = FILTERHOST_WITH_HEIF != 0,
         .alpha = true,
         .lossless = true,
         .encoder_cost = 20,
         .options = Lossless()},
        {.format = &kAvifFormat,
         .name = "AVIF",
         .names = {"avif"},
         .extensions = {".avif"},
         .signatures =
             {
                 {"avif",
                  "\0\0\0\x18"
                  "ftypavif"s,
                  "\0\0\0\0mif1avif"s},
                 {"avis",
                  "\0\0\0\x18"
                  "ftypavis"s,
                  "\0\0\0\0msf1avis"s},
                 {"mif1, then avif",
                  "\0\0\0\x14"
                  "ftypmif1\0\0\0\0avif"s},
                 {"msf1, then avis",
                  "\0\0\0\x14"
                  "ftypmsf1\0\0\0\0avis"s},
                 {"mif1, then avif second",
                  "\0\0\0\x18"
                  "ftypmif1\0\0\0\0miafavif"s},
             },
         .build_option = "FILTERHOST_WITH_HEIF",
         .built = FILTERHOST_WITH_HEIF != 0,
         .alpha = true,
         .lossless = true,
         .encoder_cost = 20,
         .options = Lossless()},
        {.format = &kJxlFormat,
         .name = "JPEG XL",
         .names = {"jxl"},
         .extensions = {".jxl"},
         .signatures =
             {
                 {"codestream", "\xFF\x0A"s, "\xFA\x1F"s},
                 {"container", "\0\0\0\x0CJXL \r\n\x87\n"s,
                  "\0\0\0\x14"
                  "ftypjxl "s},
             },
         .build_option = "FILTERHOST_WITH_JXL",
         .built = FILTERHOST_WITH_JXL != 0,
         .alpha = true,
         .grey = true,
         .lossless = true,
         .sixteen = FILTERHOST_WITH_JXL != 0,
         .encoder_cost = 48,
         .options = Lossless()},
        {.format = &kJp2Format,
         .name = "JPEG 2000",
         .names = {"jp2"},
         .extensions = {".jp2"},
         .signatures = {{"JP2", "\0\0\0\x0CjP  \r\n\x87\n"s,
                         "\0\0\0\x14"
                         "ftypjp2 "s}},
         .build_option = "FILTERHOST_WITH_JPEG2000",
         .built = FILTERHOST_WITH_JPEG2000 != 0,
         .alpha = true,
         .grey = true,
         .lossless = true,
         .sixteen = FILTERHOST_WITH_JPEG2000 != 0,
         .encoder_cost = 20,
         .options = Lossless()},
        {.format = &kJ2kFormat,
         .name = "JPEG 2000 codestream",
         .names = {"j2k", "j2c"},
         .extensions = {".j2k", ".j2c"},
         .signatures = {{"codestream", "\xFF\x4F\xFF\x51"s, "\0\x2F"s}},
         .build_option = "FILTERHOST_WITH_JPEG2000",
         .built = FILTERHOST_WITH_JPEG2000 != 0,
         .alpha = true,
         .grey = true,
         .lossless = true,
         .sixteen = FILTERHOST_WITH_JPEG2000 != 0,
         .encoder_cost = 20,
         .options = Lossless()},
    };
    return cases;
}

// "jpeg", "JPEG" and "Jpeg": users type any of them.
std::vector<std::string> LetterCases(const std::string& text) {
    std::string upper = text;
    std::string mixed = text;
    bool up = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        if (std::isalpha(static_cast<unsigned char>(text[i]))) {
            mixed[i] = up ? upper[i] : text[i];
            up = false;
        }
    }
    return {text, upper, mixed};
}

const char* Describe(const FormatInfo* format) { return format ? format->name : "no format"; }

Bytes Bytes_(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A profile header of the given colour space: all PrepareOutput looks at.
std::vector<std::uint8_t> ProfileOf(const char space[4]) {
    std::vector<std::uint8_t> profile(132);
    std::copy(space, space + 4, profile.begin() + 16);
    return profile;
}

// A picture of four greys, so that a format holding grey stores it as grey.
Picture GreyPicture(std::int32_t width, std::int32_t height) {
    Picture picture = PatternPicture(width, height);
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
    }
    return picture;
}

class FormatContract : public ::testing::TestWithParam<FormatCase> {};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

TEST(FormatTable, HasARowForEachFormatAndNoOther) {
    std::set<const FormatInfo*> expected;
    for (const FormatCase& c : Cases()) {
        expected.insert(c.format);
    }
    std::set<const FormatInfo*> rows;
    std::set<std::string> names;
    std::set<std::string> extensions;
    for (const FormatInfo* row : Formats()) {
        EXPECT_TRUE(expected.count(row) == 1) << row->name << " has no case here";
        EXPECT_TRUE(rows.insert(row).second) << row->name << " has two rows";
        for (const char* const* name = row->names; *name != nullptr; ++name) {
            EXPECT_TRUE(names.insert(*name).second) << *name << " names two formats";
        }
        for (const char* const* extension = row->extensions; *extension != nullptr; ++extension) {
            EXPECT_TRUE(extensions.insert(*extension).second)
                << *extension << " is the extension of two formats";
        }
    }
    EXPECT_EQ(rows, expected);
}

TEST_P(FormatContract, IsFoundByEachNameAndExtensionInAnyLetterCase) {
    const FormatCase& c = GetParam();
    EXPECT_STREQ(c.format->name, c.name);
    for (const char* name : c.names) {
        for (const std::string& typed : LetterCases(name)) {
            EXPECT_EQ(FormatFromName(typed), c.format)
                << "--format " << typed << " gives " << Describe(FormatFromName(typed));
        }
    }
    for (const char* extension : c.extensions) {
        for (const std::string& typed : LetterCases(extension)) {
            const std::string path = "folder.d/picture" + typed;
            EXPECT_EQ(FormatFromExtension(path), c.format)
                << path << " gives " << Describe(FormatFromExtension(path));
        }
    }
    EXPECT_FALSE(FormatFromExtension(std::string("picture") + c.extensions[0] + ".txt"));
}

// "FF D8 FF E0": the bytes of a signature, for messages.
std::string Hex(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text += text.empty() ? "" : " ";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Each kind of file the format has is recognised as it; its signature cut by a byte, or with
// its first or last byte changed, is not.
TEST_P(FormatContract, RecognisesEachSignatureAndNoCutOrChangedOne) {
    const FormatCase& c = GetParam();
    const auto of = [](const Bytes& bytes) {
        return Describe(FormatOfContent(bytes.data(), bytes.size()));
    };
    for (const Signature& signature : c.signatures) {
        SCOPED_TRACE(signature.kind);
        const Bytes file = Bytes_(signature.head + signature.rest);
        EXPECT_EQ(FormatOfContent(file.data(), file.size()), c.format)
            << Hex(file) << " gives " << of(file);
        EXPECT_FALSE(FormatOfContent(file.data(), 1)) << "one byte of it is taken for a file";
        const Bytes cut = Bytes_(signature.head.substr(0, signature.head.size() - 1));
        EXPECT_NE(FormatOfContent(cut.data(), cut.size()), c.format)
            << Hex(cut) << " still matches";
        for (const std::size_t at : {std::size_t{0}, signature.head.size() - 1}) {
            Bytes changed = file;
            changed[at] ^= 0x20;
            EXPECT_NE(FormatOfContent(changed.data(), changed.size()), c.format)
                << Hex(changed) << ", changed at " << at << ", still matches";
        }
    }
}

TEST_P(FormatContract, ReadsAndWritesAsTheBuildSays) {
    const FormatCase& c = GetParam();
    const FormatInfo& row = *c.format;
    EXPECT_EQ(FormatReadable(*c.format), c.built || SystemReads(row));
    EXPECT_EQ(FormatWritable(*c.format), c.written && (c.built || SystemWrites(row)));
    EXPECT_STREQ(row.build_option == nullptr ? "always" : row.build_option, c.build_option);
    if (!FormatWritable(*c.format)) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const Status refused =
            EncodeImage(ToImage(PatternPicture(4, 3)), Metadata{}, *c.format, c.options, file);
        EXPECT_FALSE(refused.ok()) << "an encoder this build has none of wrote";
        std::fclose(file);
    }
}

TEST_P(FormatContract, HoldsWhatItSays) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(c.format->holds.alpha, c.alpha);
    EXPECT_EQ(c.format->holds.grey, c.grey);
    EXPECT_EQ(c.format->holds.photoshop, c.photoshop);

    // What the capabilities mean to the pipeline: alpha is composited away only for a format
    // without it; a grey profile stays only where grey pixels are stored as grey in a format
    // with a place for a profile, and goes with a note elsewhere; Photoshop's
    // resources only where the format has a place for them.
    Image picture = ToImage(GreyPicture(6, 4));
    picture.set_grey(true);
    Metadata metadata;
    metadata.icc_profile = ProfileOf("GRAY");
    std::vector<std::string> notes;
    PrepareOutput(picture, metadata, *c.format, PictureSettings{}, notes);
    const bool profile_kept = c.grey && c.format->holds.icc;
    EXPECT_EQ(!metadata.icc_profile.empty(), profile_kept) << "the grey profile's fate";
    EXPECT_EQ(notes.empty(), profile_kept) << (notes.empty() ? "" : notes[0]);

    Image with_alpha = ToImage(PatternPicture(6, 4, true));
    Metadata photoshop;
    photoshop.photoshop = {'8', 'B', 'I', 'M'};
    PrepareOutput(with_alpha, photoshop, *c.format, PictureSettings{}, notes);
    EXPECT_EQ(with_alpha.has_alpha(), c.alpha);
    EXPECT_EQ(photoshop.photoshop.empty(), !c.photoshop) << "Photoshop's resources' fate";
}

// The memory budget counts what the format's encoder takes a pixel, as measured, for a picture
// written into it; and, while the output is not known, at least as much.
TEST_P(FormatContract, EncoderMemoryIsCountedAsMeasured) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(c.format->encoder_bytes_per_pixel, c.encoder_cost) << c.name;
    const Bytes file = EncodeWith(ToImage(PatternPicture(37, 21)), Metadata{}, kBmpFormat, {});
    const auto estimate = [&file](const FormatInfo* output) {
        return EstimatePictureMemory(&kBmpFormat, file.data(), file.size(), file.size(), output);
    };
    // BMP's encoder writes as it goes: the difference is the format's encoder alone.
    EXPECT_EQ(estimate(c.format) - estimate(&kBmpFormat), 37u * 21u * c.encoder_cost)
        << "into " << c.name << " " << estimate(c.format) << " bytes, into BMP "
        << estimate(&kBmpFormat);
    EXPECT_GE(estimate(nullptr), estimate(c.format)) << "no output known";
}

TEST_P(FormatContract, WritesWhatItReadsBack) {
    const FormatCase& c = GetParam();
    if (!FormatWritable(*c.format) || !FormatReadable(*c.format)) {
        GTEST_SKIP() << c.name << " is not both read and written by this build";
    }
    const FormatInfo* const content = c.content != nullptr ? c.content : c.format;
    // Odd sides, so that padded rows and partial blocks show.
    const Picture original = PatternPicture(13, 7, c.alpha);
    if (c.colour) {
        const Bytes file = EncodeWith(ToImage(original), Metadata{}, *c.format, c.options);
        EXPECT_EQ(FormatOfContent(file.data(), file.size()), content)
            << "what it writes is taken for "
            << Describe(FormatOfContent(file.data(), file.size()));
        const std::optional<PictureSize> size =
            PeekPictureSize(FormatOfContent(file.data(), file.size()), file.data(), file.size());
        ASSERT_TRUE(size.has_value()) << "the header peek finds no size";
        EXPECT_EQ(size->width, 13u);
        EXPECT_EQ(size->height, 7u);
        if (c.lossless) {
            EXPECT_TRUE(SamePicture(original, Decode(file)));
        }
    } else {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_FALSE(EncodeImage(ToImage(original), Metadata{}, *c.format, c.options, file).ok())
            << "a colour picture went into " << c.name;
        std::fclose(file);
    }

    Image grey = ToImage(GreyPicture(13, 7));
    grey.set_grey(true);
    const Bytes grey_file = EncodeWith(grey, Metadata{}, *c.format, c.options);
    EXPECT_EQ(FormatOfContent(grey_file.data(), grey_file.size()), content);
    Expected<DecodedPicture> back = DecodeImage(grey_file.data(), grey_file.size(), {});
    ASSERT_TRUE(back) << back.reason();
    if (c.grey) {
        EXPECT_TRUE(back->image.is_grey()) << "a grey picture came back as colour";
    }
}

// A 16-bit picture stays 16-bit into a format this build writes at 16 bits, and comes back so;
// into any other it is rounded to 8 bits with a note, and the writer refuses it unrounded.
TEST_P(FormatContract, KeepsSixteenBitsWhereItSays) {
    const FormatCase& c = GetParam();
    // The system's claim is checked by the round trip below.
    const bool sixteen = c.sixteen && (c.built || SystemWrites16Bits(*c.format));
    EXPECT_EQ(FormatHolds16Bits(*c.format), sixteen);
    if (!c.colour) {
        GTEST_SKIP() << "the 16-bit pattern is in colour, which " << c.name << " does not hold";
    }
    const Picture original = PatternPicture16(13, 7, c.alpha);
    Image image = ToImage(original);
    Metadata metadata;
    std::vector<std::string> notes;
    PrepareOutput(image, metadata, *c.format, PictureSettings{}, notes);
    EXPECT_EQ(image.bits_per_sample(), sixteen ? 16 : 8);
    EXPECT_EQ(notes.size(), sixteen ? 0u : 1u);
    if (!sixteen) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_FALSE(EncodeImage(ToImage(original), Metadata{}, *c.format, c.options, file).ok());
        std::fclose(file);
        return;
    }
    const Bytes file = EncodeWith(image, Metadata{}, *c.format, c.options);
    const std::optional<PictureSize> size =
        PeekPictureSize(FormatOfContent(file.data(), file.size()), file.data(), file.size());
    ASSERT_TRUE(size.has_value()) << "the header peek finds no size";
    EXPECT_EQ(size->bits_per_sample, 16u);
    EXPECT_TRUE(SamePicture(original, Decode(file)));
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatContract, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             // "JPEG XL" as "JPEG_XL": test names take no spaces.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace filterhost::test
