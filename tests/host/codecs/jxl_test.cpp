// JPEG XL through libjxl: lossless files decode back exactly (grey and alpha too) and lossy ones
// closely, --quality mapped to the distance, the profile, EXIF and XMP boxes carried both ways,
// files made by cjxl read (a recompressed JPEG as pixels, upright by its orientation, 16 bits
// rounded), and damaged files a reason.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "codecs/image_codec.h"
#include "codecs/jxl_codec.h"
#include "host_test_support.h"
#include "pipeline/picture_preparation.h"
#include "pixels/orientation.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// The metadata test reads this system file and skips itself when that gives no bytes, so a machine
// without the profile does not fail.
constexpr const char* kProfile = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

// Mean colour difference at quality 90 (distance 1) on the photo-like picture.
constexpr double kLossyMeanLimit = 6.0;

// Callers that leave out the quality get kDefaultQuality, which is the setting the lossy round
// trip holds to kLossyMeanLimit.
Bytes EncodeJxlBytes(const Image& image, const Metadata& metadata, bool lossless,
                     int quality = kDefaultQuality) {
    EncodeOptions options;
    options.lossless = lossless;
    options.quality = quality;
    return EncodeWith(image, metadata, kJxlFormat, options);
}

// Pixels and the grey flag are compared separately: a grey picture here still has three equal
// colour samples a pixel, so its pixels would match even if the flag were lost on the way.
TEST(JxlRoundTrip, LosslessIsExact) {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = ToImage(c.picture);
        image.set_grey(c.grey);
        const Bytes file = EncodeJxlBytes(image, Metadata{}, true);
        // Compares addresses, so the content has to lead to the kJxlFormat object itself.
        EXPECT_EQ(FormatOfContent(file.data(), file.size()), &kJxlFormat);
        Expected<DecodedPicture> decoded = DecodeBytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_TRUE(SamePicture(c.picture, FromImage(decoded->image)));
        EXPECT_EQ(decoded->image.is_grey(), c.grey);
        EXPECT_TRUE(decoded->notes.empty());
        EXPECT_TRUE(decoded->metadata.icc_profile.empty()) << "sRGB needs no profile";
    }
}

TEST(JxlRoundTrip, LossyIsCloseAndQualityMapsToDistance) {
    const Picture photo = PhotoPicture(64, 48);
    Expected<DecodedPicture> decoded =
        DecodeBytes(EncodeJxlBytes(ToImage(photo), Metadata{}, false));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(ClosePicture(photo, FromImage(decoded->image), kLossyMeanLimit));
    // Only the order of the two sizes is checked, since exact sizes depend on the installed
    // libjxl.
    EXPECT_LT(EncodeJxlBytes(ToImage(photo), Metadata{}, false, 20).size(),
              EncodeJxlBytes(ToImage(photo), Metadata{}, false, 95).size());
    // cjxl's mapping: 90 is distance 1, 100 the least loss short of lossless, and the low end
    // stops at libjxl's largest distance.
    EXPECT_FLOAT_EQ(JxlDistanceOfQuality(90), 1.0f);
    // The values for 100, 90 and 30 lie on one line, 0.1 + 0.09 * (100 - quality): 90 gives 0.1 +
    // 0.9 = 1.0 and 30 gives 0.1 + 6.3 = 6.4.
    EXPECT_FLOAT_EQ(JxlDistanceOfQuality(100), 0.1f);
    EXPECT_FLOAT_EQ(JxlDistanceOfQuality(30), 6.4f);
    // Below 30 the mapping leaves that line: 25 must give 6.4 + 0.4 = 6.8, where the line would
    // give 6.85.
    EXPECT_FLOAT_EQ(JxlDistanceOfQuality(25), 6.4f + 2.5f / 6.25f);
    EXPECT_FLOAT_EQ(JxlDistanceOfQuality(1), 25.0f);
}

TEST(JxlMetadata, SurvivesItsRoundTripAndExiftoolReadsIt) {
    const Bytes profile = ReadFile(kProfile);
    if (profile.empty()) {
        GTEST_SKIP() << "needs colord-data's profiles";
    }
    Metadata metadata;
    metadata.icc_profile = profile;
    metadata.exif = {'M', 'M', 0, 42, 0, 0,   0,   8,   0, 1, 0x01, 0x0F, 0,
                     2,   0,   0, 0,  4, 'C', 'a', 'm', 0, 0, 0,    0,    0};
    metadata.xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
        "xml:lang='x-default'>Harbour</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
        "</x:xmpmeta>";
    TempDir dir;
    // Both modes have to return the profile unchanged, even though the lossy one changes the
    // pixels.
    for (const bool lossless : {true, false}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const Bytes file = EncodeJxlBytes(ToImage(PatternPicture(16, 9)), metadata, lossless);
        Expected<DecodedPicture> decoded = DecodeBytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_EQ(decoded->metadata.exif, metadata.exif);
        EXPECT_EQ(decoded->metadata.xmp, metadata.xmp);
        // Compared inside EXPECT_TRUE so that a mismatch prints these two words and not the bytes
        // of both profiles.
        EXPECT_TRUE(decoded->metadata.icc_profile == profile) << "profile differs";
        // Without exiftool only the outside check is left out; the round trip above has already
        // been tested.
        if (HaveTool("exiftool")) {
            const std::string path = dir / "m.jxl";
            WriteFile(path, file);
            // A second reader shows that the metadata is stored where other programs look for it,
            // which a round trip through one codec cannot. With -s3 exiftool prints the bare
            // value, hence the plain text and newline expected.
            EXPECT_EQ(ToolOutput("exiftool -q -q -s3 -Make '" + path + "'"), "Cam\n");
            EXPECT_EQ(ToolOutput("exiftool -q -q -s3 -XMP-dc:Title '" + path + "'"), "Harbour\n");
        }
    }
}

// Files made by cjxl from a JPEG or PNG the test writes.
TEST(JxlMadeByTools, RecompressedJpegReadsAsItsPixelsUpright) {
    if (!HaveTool("cjxl") || !HaveTool("exiftool")) {
        GTEST_SKIP() << "needs cjxl and exiftool";
    }
    TempDir dir;
    const std::string jpeg = dir / "photo.jpg";
    WriteFile(jpeg, WriteJpeg(PhotoPicture(64, 48), {95}));
    // The # makes exiftool take 6 as the stored number rather than as a description. The file is
    // changed in place, so the JPEG read again below is the same one cjxl gets.
    ToolOutput("exiftool -q -overwrite_original -Orientation#=6 -Make=TestCam '" + jpeg + "'");
    const std::string jxl = dir / "photo.jxl";
    // The tool's output is thrown away, so a failed run shows only as the empty file the assertion
    // below catches.
    ToolOutput("cjxl '" + jpeg + "' '" + jxl + "' >/dev/null 2>&1");
    const Bytes file = ReadFile(jxl);
    ASSERT_FALSE(file.empty()) << "cjxl wrote nothing";
    Expected<DecodedPicture> decoded = DecodeBytes(file);
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    PictureSettings settings;
    // Works on the decoded picture in place; the checks below look at its pixels and metadata
    // after this call.
    ASSERT_TRUE(PrepareInput(*decoded, settings).ok());
    // The same pixels libjpeg decodes, turned once.
    Expected<Image> upright = TurnUpright(ToImage(Decode(ReadFile(jpeg))), 6);
    ASSERT_TRUE(upright.ok());
    // A single turn makes the 64 x 48 picture 48 x 64, while a second one would bring back 64 x 48
    // and fail here. The small tolerance leaves room for two decoders that round differently.
    EXPECT_TRUE(ClosePicture(FromImage(*upright), FromImage(decoded->image), 1.0));
    // Once the pixels are upright the orientation has to say 1, or a later reader would turn them
    // again.
    EXPECT_EQ(decoded->metadata.orientation, 1);
    EXPECT_FALSE(decoded->metadata.exif.empty());
}

TEST(JxlMadeByTools, SixteenBitsAreKept) {
    if (!HaveTool("cjxl") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs cjxl and ImageMagick";
    }
    TempDir dir;
    const std::string png = dir / "deep.png";
    // Values that are not multiples of 257, so that truncation and rounding differ.
    ToolOutput(
        "convert -size 32x8 -depth 16 gradient:'rgb(1000,30000,65000)-rgb(64000,200,33000)' '" +
        png + "'");
    const std::string jxl = dir / "deep.jxl";
    // Distance 0 is lossless, so the samples can be compared exactly with those of the PNG.
    ToolOutput("cjxl -d 0 '" + png + "' '" + jxl + "' >/dev/null 2>&1");
    Expected<DecodedPicture> decoded = DecodeBytes(ReadFile(jxl));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(decoded->notes.empty());
    // The 16-bit samples as ImageMagick lists them.
    const std::string listing = ToolOutput("convert '" + png + "' -depth 16 txt:-");
    Picture expected{32, 8, Bytes(3 * 32 * 8), {}};
    // All samples start at 0, so a pixel that the listing does not supply stays 0 and shows up in
    // the comparison.
    expected.rgb16.assign(3 * 32 * 8, 0);
    // The listing opens with a header line; starting at its newline makes the first line parsed
    // the first pixel's.
    std::size_t at = listing.find('\n');
    while (at != std::string::npos && at + 1 < listing.size()) {
        int x = 0, y = 0;
        unsigned r = 0, g = 0, b = 0;
        // Takes lines such as "5,2: (r,g,b". The range checks keep an unexpected coordinate from
        // writing outside the 32 x 8 buffer.
        if (std::sscanf(listing.c_str() + at + 1, "%d,%d: (%u,%u,%u", &x, &y, &r, &g, &b) == 5 &&
            x >= 0 && x < 32 && y >= 0 && y < 8) {
            const unsigned samples[] = {r, g, b};
            for (int c = 0; c < 3; ++c) {
                // Row-major with three samples a pixel: x = 5, y = 2 starts at 3 * (2 * 32 + 5) =
                // 207.
                expected.rgb16[3 * (static_cast<std::size_t>(y) * 32 + x) + c] =
                    static_cast<std::uint16_t>(samples[c]);
            }
        }
        at = listing.find('\n', at + 1);
    }
    // The 8-bit samples are still zero here and have to be derived before the pictures are
    // compared.
    expected.Fill8From16();
    EXPECT_TRUE(SamePicture(expected, FromImage(decoded->image)));
}

TEST(JxlRoundTrip, SixteenBitsLosslessAreExact) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Picture picture = PatternPicture16(33, 21, alpha);
        Expected<DecodedPicture> decoded =
            DecodeBytes(EncodeJxlBytes(ToImage(picture), Metadata{}, true));
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
    }
}

}  // namespace

// Stands outside the unnamed namespace so that it has external linkage and other source files can
// call it.
FormatBadFiles JxlBadFiles() {
    const Bytes photo = EncodeJxlBytes(ToImage(PhotoPicture(64, 48)), Metadata{}, false);
    Metadata metadata;
    metadata.xmp = "<x/>";
    // The XMP needs a box, so this file is a container, while the photo above is encoded without
    // metadata. The two truncation cases thus cut different file structures.
    const Bytes boxed = EncodeJxlBytes(ToImage(PatternPicture(64, 48, true)), metadata, true);
    const auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    const auto scrambled = [](Bytes b) {
        // The first eight bytes stay whole so that the file is still recognised by its signature
        // and fails in the decoder.
        for (std::size_t i = 8; i < b.size(); i += 2) {
            // Changes every byte it touches, because b * 13 + 7 differs from b by the odd number
            // 12 * b + 7. The result wraps to a byte: 100 becomes 1307, stored as 27.
            b[i] = static_cast<std::uint8_t>(b[i] * 13 + 7);
        }
        return b;
    };
    ImageLimits limits;
    // One less than the 600 pixels of the picture below, so the limit is exceeded by the smallest
    // possible amount.
    limits.max_pixels = 30 * 20 - 1;
    const std::string reason = "cannot read JPEG XL: ";
    return {
        .damaged =
            {
                {"signature only", cut(photo, 2), reason},
                {"codestream cut short", cut(photo, photo.size() / 2), reason},
                {"container cut short", cut(boxed, boxed.size() / 2), reason},
                {"codestream scrambled", scrambled(photo), reason},
            },
        .too_large = {{"30 x 20", EncodeJxlBytes(ToImage(PatternPicture(30, 20)), Metadata{}, true),
                       limits}},
        .runs = {{"bad.jxl", cut(photo, photo.size() / 2), "out.png", reason}},
    };
}

}  // namespace filterhost::test
