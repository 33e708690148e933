// JPEG 2000 through OpenJPEG: JP2 files and bare codestreams decode back exactly when lossless
// (grey and alpha too) and closely when lossy, the profile is carried in JP2 (exiftool reads it
// back), files made by opj_compress read (16 bits rounded), and damaged files a reason.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "codecs/image_codec.h"
#include "codecs/jpeg2000_codec.h"
#include "host_test_support.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

constexpr const char* kProfile = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

// Mean colour difference at quality 90 (a 47.5 dB target) on the photo-like picture.
constexpr double kLossyMeanLimit = 3.0;

// Shorthand for the calls in this file. Lossless callers leave the quality at its default; only
// the file size comparison passes its own.
Bytes EncodeJ2(const Image& image, const Metadata& metadata, const FormatInfo& format,
               bool lossless, int quality = kDefaultQuality) {
    EncodeOptions options;
    options.lossless = lossless;
    options.quality = quality;
    return EncodeWith(image, metadata, format, options);
}

// The grey flag and the pixels are checked apart, because a grey picture with equal red, green and
// blue would still pass the pixel comparison if the decoder reported it as colour.
TEST(Jpeg2000RoundTrip, LosslessIsExactLossyClose) {
    struct Case {
        const char* name;
        Picture picture;
        bool grey;
    };
    const Case cases[] = {
        {"colour", PatternPicture(45, 31), false},
        {"colour with alpha", PatternPicture(45, 31, true), false},
        {"grey", GreyPicture(PatternPicture(45, 31)), true},
        {"grey with alpha", GreyPicture(PatternPicture(45, 31, true)), true},
        {"one pixel", PatternPicture(1, 1), false},
        {"one row", PatternPicture(70, 1, true), false},
    };
    // The rows are walked by pointer because FormatOfContent answers with the address of a format.
    // A copy of the row would never compare equal to it.
    for (const FormatInfo* row : {&kJp2Format, &kJ2kFormat}) {
        const FormatInfo& format = *row;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.name) + ", " + c.name);
            Image image = ToImage(c.picture);
            // Set for the colour cases as well, where it is false, so the later is_grey check also
            // catches a colour file that comes back as grey.
            image.set_grey(c.grey);
            const Bytes file = EncodeJ2(image, Metadata{}, format, true);
            EXPECT_EQ(FormatOfContent(file.data(), file.size()), &format);
            Expected<DecodedPicture> decoded = DecodeBytes(file);
            // Must come before decoded is dereferenced. A failure here leaves the whole test, so
            // the remaining pictures and formats are not tried.
            ASSERT_TRUE(decoded.ok()) << decoded.reason();
            EXPECT_TRUE(SamePicture(c.picture, FromImage(decoded->image)));
            EXPECT_EQ(decoded->image.is_grey(), c.grey);
            EXPECT_TRUE(decoded->notes.empty());
        }
        SCOPED_TRACE(std::string(format.name) + ", lossy");
        const Picture photo = PhotoPicture(64, 48);
        Expected<DecodedPicture> lossy =
            DecodeBytes(EncodeJ2(ToImage(photo), Metadata{}, format, false));
        ASSERT_TRUE(lossy.ok()) << lossy.reason();
        EXPECT_TRUE(ClosePicture(photo, FromImage(lossy->image), kLossyMeanLimit));
        // Shows that the quality setting reaches the encoder: for the same photo, quality 10 has
        // to give a strictly smaller file than quality 95.
        EXPECT_LT(EncodeJ2(ToImage(photo), Metadata{}, format, false, 10).size(),
                  EncodeJ2(ToImage(photo), Metadata{}, format, false, 95).size());
    }
}

TEST(Jpeg2000Metadata, Jp2CarriesTheProfileAndExiftoolReadsIt) {
    const Bytes profile = ReadFile(kProfile);
    // With an empty profile the comparisons below would hold without proving anything, so the test
    // is skipped instead.
    if (profile.empty()) {
        GTEST_SKIP() << "needs colord-data's profiles";
    }
    Metadata metadata;
    metadata.icc_profile = profile;
    const Bytes file = EncodeJ2(ToImage(PatternPicture(16, 9)), metadata, kJp2Format, true);
    Expected<DecodedPicture> decoded = DecodeBytes(file);
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(decoded->metadata.icc_profile == profile) << "profile differs";
    // A missing exiftool drops only this cross-check; the codestream part below still runs.
    if (HaveTool("exiftool")) {
        TempDir dir;
        const std::string path = dir / "p.jp2";
        WriteFile(path, file);
        // The -b option prints the raw profile bytes, which the shell redirects to a file beside
        // the picture. The quotes keep each path one word for the shell.
        ToolOutput("exiftool -q -q -b -ICC_Profile '" + path + "' > '" + path + ".icc'");
        EXPECT_TRUE(ReadFile(path + ".icc") == profile) << "exiftool's profile differs";
    }
    // A codestream has nowhere to keep it.
    Expected<DecodedPicture> bare =
        DecodeBytes(EncodeJ2(ToImage(PatternPicture(16, 9)), metadata, kJ2kFormat, true));
    // The encoder was given the profile here too, so it has to leave it out without failing and
    // still write a readable file.
    ASSERT_TRUE(bare.ok()) << bare.reason();
    EXPECT_TRUE(bare->metadata.icc_profile.empty());
}

TEST(Jpeg2000MadeByTools, EachReadsAsItsSource) {
    if (!HaveTool("opj_compress") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs opj_compress and ImageMagick";
    }
    // The options go into the command line as they stand. The extension makes opj_compress choose
    // between a JP2 file and a bare codestream, and exact selects between the strict and the
    // tolerant comparison.
    struct Made {
        const char* name;
        const char* options;
        const char* extension;
        bool alpha;
        bool exact;
    };
    // The -I option selects the irreversible 9/7 wavelet, so that row cannot be exact. The tiled
    // row splits 64 x 48 into 4 x 3 tiles of 16 x 16, and its three resolutions halve each tile
    // twice, to 8 and then 4.
    const Made cases[] = {
        {"lossless JP2", "", "jp2", false, true},
        {"lossless codestream", "", "j2k", false, true},
        {"lossless JP2 with alpha", "", "jp2", true, true},
        {"lossy 9/7 at ratio 4", "-r 4 -I", "jp2", false, false},
        {"tiled", "-t 16,16 -n 3", "j2k", false, true},
    };
    TempDir dir;
    for (const Made& made : cases) {
        SCOPED_TRACE(made.name);
        Picture source = PhotoPicture(64, 48);
        if (made.alpha) {
            // The alpha plane comes from a picture of the same 64 x 48 size, so it fits the photo
            // pixel for pixel.
            source.alpha = PatternPicture(64, 48, true).alpha;
        }
        const std::string png = dir / "source.png";
        WriteFile(png, Encode(source, kPngFormat));
        const std::string out = dir / (std::string("made.") + made.extension);
        // The cases share one directory, and three of them write made.jp2. Without the removal, a
        // failed run could leave an earlier case's file to be decoded in its place.
        std::remove(out.c_str());
        ToolOutput("opj_compress -i '" + png + "' -o '" + out + "' " + made.options +
                   " >/dev/null 2>&1");
        const Bytes file = ReadFile(out);
        // The tool's own messages are thrown away, so an empty read is the sign here that it
        // failed.
        ASSERT_FALSE(file.empty()) << "opj_compress wrote nothing";
        Expected<DecodedPicture> decoded = DecodeBytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        if (made.exact) {
            EXPECT_TRUE(SamePicture(source, FromImage(decoded->image)));
        } else {
            EXPECT_TRUE(ClosePicture(source, FromImage(decoded->image), kLossyMeanLimit));
        }
    }

    // 16 bits a channel, kept.
    const std::string deep = dir / "deep.ppm";
    // opj_compress reads a header of one field a line.
    Bytes ppm = {'P', '6', '\n', '8', ' ', '4', '\n', '6', '5', '5', '3', '5', '\n'};
    // The last two values cannot survive a trip through 8 bits: 33000 has the high byte 128, which
    // widens back to 128 * 257 = 32896. The first, 257, would come back unchanged and so shows
    // nothing alone.
    constexpr std::uint16_t kSamples[] = {257, 33000, 65000};
    for (int i = 0; i < 8 * 4; ++i) {
        for (const unsigned value : kSamples) {
            // PPM stores samples above 255 with the high byte first, so 33000 is written as 128,
            // 232.
            ppm.push_back(static_cast<std::uint8_t>(value >> 8));
            ppm.push_back(static_cast<std::uint8_t>(value));
        }
    }
    WriteFile(deep, ppm);
    const std::string deep_jp2 = dir / "deep.jp2";
    // Two resolutions mean a single halving, from 8 x 4 to 4 x 2, which suits a picture this
    // small.
    ToolOutput("opj_compress -n 2 -i '" + deep + "' -o '" + deep_jp2 + "' >/dev/null 2>&1");
    Expected<DecodedPicture> decoded = DecodeBytes(ReadFile(deep_jp2));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(decoded->notes.empty());
    const Picture actual = FromImage(decoded->image);
    // If the picture came back with 8 bits, rgb16 could be empty and the loop below would pass
    // without comparing anything.
    ASSERT_TRUE(actual.is_16bit());
    for (std::size_t i = 0; i < actual.rgb16.size(); ++i) {
        // Each pixel holds the same three samples, so the index modulo 3 gives the channel and its
        // expected value.
        ASSERT_EQ(actual.rgb16[i], kSamples[i % 3]) << "sample " << i;
    }
}

TEST(Jpeg2000RoundTrip, SixteenBitsLosslessAreExact) {
    for (const FormatInfo* row : {&kJp2Format, &kJ2kFormat}) {
        const FormatInfo& format = *row;
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(format.name) + (alpha ? ", alpha" : ""));
            // Odd sides make the wavelet split unevenly, 33 columns into 17 and 16, so the edge
            // handling is covered at 16 bits too.
            const Picture picture = PatternPicture16(33, 21, alpha);
            Expected<DecodedPicture> decoded =
                DecodeBytes(EncodeJ2(ToImage(picture), Metadata{}, format, true));
            ASSERT_TRUE(decoded.ok()) << decoded.reason();
            EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
        }
    }
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it. It only builds
// the inputs and the expected reasons; nothing is decoded here.
FormatBadFiles Jpeg2000BadFiles() {
    const Bytes jp2 = EncodeJ2(ToImage(PhotoPicture(64, 48)), Metadata{}, kJp2Format, true);
    const Bytes j2k = EncodeJ2(ToImage(PhotoPicture(64, 48)), Metadata{}, kJ2kFormat, true);
    // The length n must not exceed the size of b, or the end iterator would run past the data.
    const auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    ImageLimits limits;
    // One pixel fewer than the 30 x 20 pictures encoded below: 599 against 600.
    limits.max_pixels = 30 * 20 - 1;
    const std::string reason = "cannot read JPEG 2000: ";
    // The 12 bytes are exactly the JP2 signature box, with no header or codestream after it. The
    // 20 bytes of codestream end inside the SIZ segment, which follows the two-byte start marker.
    FormatBadFiles files = {
        .damaged =
            {
                {"signature box only", cut(jp2, 12), reason},
                {"JP2 cut short", cut(jp2, jp2.size() / 2), reason},
                {"codestream cut in its header", cut(j2k, 20), reason},
                {"codestream cut short", cut(j2k, j2k.size() / 2), reason},
            },
        .runs = {{"bad.jp2", cut(jp2, jp2.size() / 2), "out.png", reason},
                 {"bad.j2k", cut(j2k, j2k.size() / 2), "out.png", reason}},
    };
    // These files are whole, so the pixel limit is what has to turn them down.
    for (const FormatInfo* row : {&kJp2Format, &kJ2kFormat}) {
        files.too_large.push_back(
            {row->name, EncodeJ2(ToImage(PatternPicture(30, 20)), Metadata{}, *row, true), limits});
    }
    return files;
}

}  // namespace filterhost::test
