// Faults found by running filterhost as a user would, on devices and damaged files: each case
// here once failed.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "host_test_support.h"
#include "picture/metadata.h"
#include "platform/input_file.h"

namespace filterhost::test {
namespace {

const char kNotAPicture[] =
    "not a picture in a format filterhost reads (PNG, JPEG, BMP, TIFF, GIF, WebP, PNM, HEIC, "
    "AVIF, JPEG XL, JPEG 2000 or JPEG 2000 codestream)";

#if !defined(_WIN32)
// A device of endless zeros is no picture: that shows in its first bytes, so it is refused
// there, not after reading up to the size limit (gigabytes of memory by default).
TEST(UserTrial, EndlessDeviceIsRefusedFromItsFirstBytes) {
    InputBytes bytes;
    const auto recognise = [](const std::uint8_t* head, std::size_t size) -> Status {
        const Expected<const FormatInfo*> format = RecognisePicture(head, size);
        return format ? Status{} : Status{format.failure()};
    };
    const Status read = ReadInputFile("/dev/zero", std::uint64_t{1} << 30, bytes,
                                      {kPictureSignatureBytes, recognise});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.failure().reason, kNotAPicture);
    EXPECT_LE(bytes.capacity(), std::size_t{1} << 20) << "read before refusing";
}

TEST(UserTrial, EndlessDeviceGivesTheReasonOfAnyOtherNonPicture) {
    TempDir dir;
    const RunResult run = RunFilterhost({"--max-pixels", "1000000", "/dev/zero", dir / "out.png"});
    EXPECT_EQ(run.exit_code, 1) << run;
    EXPECT_EQ(run.err, std::string("filterhost: /dev/zero: ") + kNotAPicture + "\n") << run;
    EXPECT_TRUE(dir.List().empty());
}
#endif

// The first bytes of a picture pass; those of other content do not.
TEST(UserTrial, RecognisePictureTellsPicturesFromText) {
    const Bytes png = Encode(PatternPicture(300, 200), kPngFormat);
    ASSERT_TRUE(RecognisePicture(png.data(), png.size()));
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    EXPECT_FALSE(RecognisePicture(text.data(), text.size()));
}

// "got 1 file names" read badly.
TEST(UserTrial, OneFileNameIsCountedInTheSingular) {
    const RunResult run = RunFilterhost({"photo.jpg"});
    EXPECT_EQ(run.exit_code, 2) << run;
    EXPECT_EQ(run.err,
              "filterhost: expected INPUT and OUTPUT, got 1 file name (several inputs need -o "
              "PATTERN) (see filterhost --help)\n")
        << run;
}

// A JPEG's comment went to PNG as a "Comment" text and was lost on the way back to JPEG.
TEST(UserTrial, PngCommentTextBecomesTheCommentOfFormatsWithComments) {
    TempDir dir;
    Metadata metadata;
    metadata.comments = {"shot on a tripod"};
    metadata.texts.push_back(TextEntry{"Author", "me", false, "", ""});
    WriteFile(dir / "in.png", EncodeWith(ToImage(PhotoPicture(48, 32)), metadata, kPngFormat, {}));
    for (const char* name : {"out.jpg", "out.tif", "out.png"}) {
        SCOPED_TRACE(name);
        const RunResult run = RunFilterhost({dir / "in.png", dir / name});
        ASSERT_EQ(run.exit_code, 0) << run;
        const Bytes written = ReadFile(dir / name);
        Expected<DecodedPicture> decoded =
            DecodeImage(written.data(), written.size(), ImageLimits{});
        ASSERT_TRUE(decoded) << decoded.reason();
        std::vector<std::string> comments = decoded->metadata.comments;
        for (const TextEntry& text : decoded->metadata.texts) {
            if (text.keyword == "Comment") {
                comments.push_back(text.text);  // how PNG holds it
            }
        }
        EXPECT_EQ(comments, std::vector<std::string>{"shot on a tripod"});
    }
}

std::string DecodeReason(const Bytes& bytes) {
    Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), ImageLimits{});
    return decoded ? std::string("(decoded)") : decoded.failure().reason;
}

Bytes Prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

#if FILTERHOST_WITH_PNG
void AppendChunk(Bytes& png, const char* type, const Bytes& data) {
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            png.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(static_cast<std::uint32_t>(
        crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// zlib's words for a damaged stream ("invalid block type") told the user nothing.
TEST(UserTrial, PngWithDamagedPictureDataSaysSoInWords) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    AppendChunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});  // 1 x 1, 8-bit RGB
    AppendChunk(png, "IDAT", {0x78, 0x9C, 0x07, 0, 0, 0, 0});  // a block of the reserved type
    AppendChunk(png, "IEND", {});
    EXPECT_EQ(DecodeReason(png), "cannot read PNG: the compressed picture data is damaged");
}
#endif

#if FILTERHOST_WITH_TIFF
// Writers put a TIFF's directory after the pixels, so a cut file loses it; libtiff's own words
// for that started with the name it was given for the bytes in memory.
TEST(UserTrial, TiffCutShortSaysSoInWords) {
    const Bytes tiff = Encode(PatternPicture(60, 40), kTiffFormat);
    for (std::size_t size : {std::size_t{8}, std::size_t{12}, tiff.size() / 2}) {
        EXPECT_EQ(DecodeReason(Prefix(tiff, size)),
                  "cannot read TIFF: file ends before the picture's directory")
            << "cut to " << size << " of " << tiff.size() << " bytes";
    }
    // A directory of 100 entries in a file with room for one.
    const Bytes short_directory = {'I', 'I', 42, 0, 8, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0,
                                   0,   0,   0,  0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0};
    const std::string reason = DecodeReason(short_directory);
    EXPECT_EQ(reason.find("memory"), std::string::npos) << reason;
    EXPECT_EQ(reason.rfind("cannot read TIFF: ", 0), 0u) << reason;
}
#endif

#if FILTERHOST_WITH_GIF
// giflib's words for a cut file ("Failed to read from given file", "No screen descriptor
// detected") told the user nothing.
TEST(UserTrial, GifCutShortSaysSoInWords) {
    // One white pixel.
    const Bytes gif = {'G', 'I',  'F',  '8',  '9', 'a', 1, 0,   1, 0, 0x80, 0,
                       0,   0xFF, 0xFF, 0xFF, 0,   0,   0, ',', 0, 0, 0,    0,
                       1,   0,    1,    0,    0,   2,   2, 'D', 1, 0, ';'};
    ASSERT_EQ(DecodeReason(gif), "(decoded)");
    const struct {
        std::size_t size;
        const char* reason;
    } kCases[] = {
        {10, "cannot read GIF: the header or its colour table is cut short"},
        {16, "cannot read GIF: the header or its colour table is cut short"},
        {28, "cannot read GIF: file ends early"},
        {30, "cannot read GIF: file ends early"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(DecodeReason(Prefix(gif, c.size)), c.reason) << "cut to " << c.size << " bytes";
    }
}
#endif

}  // namespace
}  // namespace filterhost::test
