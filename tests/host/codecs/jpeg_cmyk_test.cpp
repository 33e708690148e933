// CMYK and YCCK JPEGs decode to RGB: by the plain formula without a profile (checked against
// the formula computed here from the samples libjpeg decodes), through the file's CMYK profile
// with one (checked against Little CMS called here), with Adobe's inverted samples honoured,
// and never carrying the CMYK profile on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_test_support.h"
#if FILTERHOST_WITH_JPEG  // without the JPEG codec there is nothing here to test
#include "codecs/jpeg_codec.h"
#include "jpeg_test_files.h"

#if FILTERHOST_WITH_LCMS
#include <lcms2.h>
#endif

namespace filterhost::test {
namespace {

// Ghostscript's CMYK profile, from Debian's libgs-common.
const char* const kCmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// A missing file gives empty bytes, which the callers take as a sign to skip the test or leave out
// the case.
Bytes ReadProfile(const char* path) {
    if (!std::filesystem::exists(path)) {
        return {};
    }
    return ReadFile(path);
}

struct Ink {
    std::uint8_t c, m, y, k;  // 0: none, 255: full
};

// Solid 16 x 16 patches, so that the JPEG's blocks hold one colour each.
const std::vector<Ink> kPatches = {
    {0, 0, 0, 0},       {255, 0, 0, 0},    {0, 255, 0, 0},       {0, 0, 255, 0},
    {0, 0, 0, 255},     {0, 0, 0, 128},    {0, 255, 255, 0},     {255, 255, 0, 0},
    {64, 128, 192, 32}, {200, 30, 90, 60}, {255, 255, 255, 255}, {10, 20, 30, 200},
};
// Twice the 8-sample block side, so even a channel stored at half resolution keeps one whole block
// per patch.
constexpr int kPatch = 16;
// The number of patches must stay a multiple of this, because CmykFile gets its rows by integer
// division and would drop a part-filled last row. Twelve patches give two rows, a picture of 96 x
// 32.
constexpr int kColumns = 6;

// Paints the patches in reading order, six to a row. The inverted flag changes only how the inks
// are stored, not which inks the picture stands for, so the expected colours are the same either
// way.
JpegFile CmykFile(JpegColours colours, bool inverted) {
    JpegFile file;
    file.colours = colours;
    file.width = kPatch * kColumns;
    file.height = kPatch * static_cast<int>(kPatches.size() / kColumns);
    // YCCK needs the Adobe marker, since its transform value is what tells YCCK from plain CMYK. A
    // file with neither YCCK nor inverted samples goes without, and its samples mean ink directly.
    file.adobe_marker = inverted || colours == JpegColours::kYcck;
    file.jfif = false;
    file.samples.resize(4 * static_cast<std::size_t>(file.width) * file.height);
    for (int y = 0; y < file.height; ++y) {
        for (int x = 0; x < file.width; ++x) {
            // For example, x = 70 and y = 20 fall in column 4 of row 1, which is patch 1 * 6 + 4 =
            // 10, full ink of all four.
            const Ink& ink = kPatches[(y / kPatch) * kColumns + x / kPatch];
            std::uint8_t* sample =
                &file.samples[4 * (static_cast<std::size_t>(y) * file.width + x)];
            const std::uint8_t inks[4] = {ink.c, ink.m, ink.y, ink.k};
            for (int i = 0; i < 4; ++i) {
                // In the inverted convention 255 means no ink, so paper white is stored as four
                // samples of 255.
                sample[i] = inverted ? static_cast<std::uint8_t>(255 - inks[i]) : inks[i];
            }
        }
    }
    return file;
}

// The usual formula, in floating point: light = (1 - ink) * (1 - black).
std::uint8_t Formula(double ink, double black) {
    // Both arguments run from 0 to 255, and so does the result. Ink 64 under black 32 gives 191 *
    // 223 / 255 = 167.03, rounded to 167.
    return static_cast<std::uint8_t>(std::lround((1 - ink / 255) * (1 - black / 255) * 255));
}

// Expects four interleaved samples a pixel, so samples must hold at least 4 * width * height
// bytes. The inversion is undone first, and then the fourth ink darkens each of the other three.
Picture ByFormula(const Bytes& samples, std::int32_t width, std::int32_t height, bool inverted) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        double ink[4];
        for (int j = 0; j < 4; ++j) {
            ink[j] = inverted ? 255 - samples[4 * i + j] : samples[4 * i + j];
        }
        for (int j = 0; j < 3; ++j) {
            picture.rgb[3 * i + j] = Formula(ink[j], ink[3]);
        }
    }
    return picture;
}

// Goes straight to the JPEG decoder with the default limits; the damage test sets its own and goes
// through DecodeImage.
Expected<DecodedPicture> DecodeJpegBytes(const Bytes& jpeg) {
    return DecodeJpeg(jpeg.data(), jpeg.size(), ImageLimits{});
}

// The inverted flag serves both sides of a test: it tells CmykFile how to store the inks, and the
// expected-value helpers how to read them back.
struct CmykCase {
    const char* name;
    JpegColours colours;
    bool inverted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CmykCase. Without it, failures would print the struct as raw bytes.
void PrintTo(const CmykCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: it carries the parameter and gives the suite its name.
class JpegCmykFormula : public ::testing::TestWithParam<CmykCase> {};

TEST_P(JpegCmykFormula, MatchesTheFormulaOnTheDecodedSamples) {
    const CmykCase& c = GetParam();
    const JpegFile file = CmykFile(c.colours, c.inverted);
    const Bytes jpeg = WriteJpegFile(file);
    // Makes sure the written file really has four components. With three, the test would no longer
    // touch the CMYK path.
    ASSERT_EQ(FrameComponents(jpeg), 4);
    Expected<DecodedPicture> decoded = DecodeJpegBytes(jpeg);
    ASSERT_TRUE(decoded) << decoded.reason();
    // The expected picture starts from the samples libjpeg decodes from this very file, not from
    // the patches. Compression loss is then on both sides, and the comparison can be strict.
    const Picture expected =
        ByFormula(DecodeCmykSamples(jpeg), file.width, file.height, c.inverted);
    EXPECT_TRUE(SamePicture(expected, FromImage(decoded->image)));
    EXPECT_TRUE(decoded->metadata.icc_profile.empty());
    EXPECT_TRUE(decoded->notes.empty());
    EXPECT_FALSE(decoded->image.is_grey());
}

TEST_P(JpegCmykFormula, InksGiveTheirColours) {
    // Paper white is white, cyan ink takes the red away, black takes everything: whatever the
    // file's sample convention, as long as the decoder reads it right.
    const CmykCase& c = GetParam();
    // Unlike the test above, this one compares with the inks that were painted, so it does not
    // rely on the decoded samples.
    Expected<DecodedPicture> decoded =
        DecodeJpegBytes(WriteJpegFile(CmykFile(c.colours, c.inverted)));
    ASSERT_TRUE(decoded) << decoded.reason();
    const Picture picture = FromImage(decoded->image);
    for (std::size_t patch = 0; patch < kPatches.size(); ++patch) {
        const Ink& ink = kPatches[patch];
        // The centre of the patch, away from its neighbours. Patch 10 is in column 4 of row 1, so
        // it is read at x = 72, y = 24.
        const int x = static_cast<int>(patch % kColumns) * kPatch + kPatch / 2;
        const int y = static_cast<int>(patch / kColumns) * kPatch + kPatch / 2;
        const std::uint8_t expected[3] = {Formula(ink.c, ink.k), Formula(ink.m, ink.k),
                                          Formula(ink.y, ink.k)};
        for (int channel = 0; channel < 3; ++channel) {
            // The margin of 3 is for JPEG loss, which is not cancelled out here.
            EXPECT_NEAR(picture.Rgb(x, y)[channel], expected[channel], 3)
                << "patch " << patch << " at " << x << "," << y << ", channel " << channel;
        }
    }
}

// The names become part of the test names, as in Jpeg/JpegCmykFormula.InksGiveTheirColours/ycck,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegCmykFormula,
    ::testing::Values(CmykCase{"cmyk", JpegColours::kCmyk, false},
                      CmykCase{"adobe_inverted_cmyk", JpegColours::kCmyk, true},
                      CmykCase{"ycck", JpegColours::kYcck, true}),
    [](const ::testing::TestParamInfo<CmykCase>& info) { return std::string(info.param.name); });

// Damage a reader may fill in still ends the read where damage must not pass; the lenient
// read is the same for CMYK as for RGB (jpeg_damage_test.cpp).
TEST(JpegCmyk, DamagedFileIsAnErrorWithAReasonWhenDamageMustNotPass) {
    const Bytes whole = WriteJpegFile(CmykFile(JpegColours::kYcck, true));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes corrupt = whole;
    // Markers in the middle of the coded data.
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 16; ++i) {
        // The byte 0xFF introduces a marker in JPEG, and coded data may hold it only with a zero
        // byte stuffed after it, so a run of them breaks the scan.
        corrupt[i] = 0xFF;
    }
    // The second case needs the whole file to be at least 700 bytes long, or its range would run
    // past the end.
    for (const Case& c :
         {Case{"cut_in_the_scan", Bytes(whole.begin(), whole.begin() + whole.size() / 2)},
          Case{"cut_after_the_headers", Bytes(whole.begin(), whole.begin() + 700)},
          Case{"coded_data_overwritten", corrupt}}) {
        ImageLimits limits;
        limits.refuse_damage = true;
        Expected<DecodedPicture> decoded = DecodeImage(c.bytes.data(), c.bytes.size(), limits);
        ASSERT_FALSE(decoded) << c.name << " decoded";
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(decoded.reason().rfind("cannot read JPEG: ", 0), 0u)
            << c.name << ": " << decoded.reason();
        // The prefix alone is 18 characters, so a length above 20 requires some actual cause after
        // it.
        EXPECT_GT(decoded.reason().size(), 20u) << c.name << ": " << decoded.reason();
    }
}

// ---- Through a CMYK profile ----------------------------------------------------------------

#if FILTERHOST_WITH_LCMS

Bytes SrgbProfileFromLcms() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // Called with no buffer, this only reports the size needed; the second call fills the buffer.
    // The bytes include the creation time, so two calls may not give identical profiles.
    cmsSaveProfileToMem(srgb, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(srgb, bytes.data(), &size);
    cmsCloseProfile(srgb);
    return bytes;
}

// Builds the expected picture by calling Little CMS directly. The intent and the black point flag
// have to agree with the decoder's, because the caller compares with SamePicture and leaves no
// tolerance.
Picture ThroughProfile(const Bytes& profile, const Bytes& samples, std::int32_t width,
                       std::int32_t height, bool inverted) {
    cmsHPROFILE cmyk =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The reversed CMYK type makes Little CMS read 255 as no ink, so inverted samples go in as
    // they are.
    cmsHTRANSFORM transform =
        cmsCreateTransform(cmyk, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb, TYPE_RGB_8,
                           INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    // The last argument counts pixels, not bytes.
    cmsDoTransform(transform, samples.data(), picture.rgb.data(),
                   static_cast<cmsUInt32Number>(width) * height);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
    return picture;
}

// Bytes 16 to 19 of an ICC header name the colour space of the data, padded to four characters,
// hence the space in "RGB ". A profile too short to hold them gives an empty string, which matches
// no colour space.
std::string ColourSpace(const Bytes& profile) {
    return profile.size() >= 20 ? std::string(profile.begin() + 16, profile.begin() + 20) : "";
}

class JpegCmykProfile : public ::testing::TestWithParam<CmykCase> {};

TEST_P(JpegCmykProfile, ConvertedThroughTheProfileAndTaggedSrgb) {
    const CmykCase& c = GetParam();
    const Bytes profile = ReadProfile(kCmykProfilePath);
    if (profile.empty()) {
        GTEST_SKIP() << kCmykProfilePath << " is missing (Debian's libgs-common)";
    }
    JpegFile file = CmykFile(c.colours, c.inverted);
    file.icc_profile = profile;  // over 64 KB: several chunks
    const Bytes jpeg = WriteJpegFile(file);
    Expected<DecodedPicture> decoded = DecodeJpegBytes(jpeg);
    ASSERT_TRUE(decoded) << decoded.reason();
    // The message is evaluated only when the check fails, so front() is called only when there is
    // a note to show.
    EXPECT_TRUE(decoded->notes.empty()) << decoded->notes.front();
    const Picture expected =
        ThroughProfile(profile, DecodeCmykSamples(jpeg), file.width, file.height, c.inverted);
    const Picture actual = FromImage(decoded->image);
    EXPECT_TRUE(SamePicture(expected, actual));
    // Paper white is about white, and full ink of all four about black.
    for (int channel = 0; channel < 3; ++channel) {
        // These points are the centres of patch 0, no ink, and patch 10, full ink of all four. The
        // limits are loose because a profile describes real paper and ink, which are not pure
        // white and black.
        EXPECT_GE(actual.Rgb(kPatch / 2, kPatch / 2)[channel], 235) << "white, channel " << channel;
        EXPECT_LE(actual.Rgb(4 * kPatch + kPatch / 2, kPatch + kPatch / 2)[channel], 30)
            << "black, channel " << channel;
    }
    // The copy below reads bytes 24 to 35 of the profile, so at least 36 must be there.
    ASSERT_GE(decoded->metadata.icc_profile.size(), 36u);
    EXPECT_EQ(ColourSpace(decoded->metadata.icc_profile), "RGB ");
    // Little CMS's sRGB, with its creation date pinned so that every run writes the same bytes.
    Bytes srgb = SrgbProfileFromLcms();
    // Those 12 bytes are the creation date in the ICC header. Taking them over from the decoded
    // profile leaves the rest to be compared byte for byte.
    std::copy(decoded->metadata.icc_profile.begin() + 24,
              decoded->metadata.icc_profile.begin() + 36, srgb.begin() + 24);
    EXPECT_TRUE(SameBytes(srgb, decoded->metadata.icc_profile));
    // The comparison above cannot see the date, since it was copied across. Decoding once more
    // checks that the whole profile, date included, comes out the same.
    Expected<DecodedPicture> again = DecodeJpegBytes(jpeg);
    ASSERT_TRUE(again) << again.reason();
    EXPECT_TRUE(SameBytes(decoded->metadata.icc_profile, again->metadata.icc_profile));
}

// The prefix can repeat the one used above because the suite name differs.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegCmykProfile,
    ::testing::Values(CmykCase{"cmyk", JpegColours::kCmyk, false},
                      CmykCase{"adobe_inverted_cmyk", JpegColours::kCmyk, true},
                      CmykCase{"ycck", JpegColours::kYcck, true}),
    [](const ::testing::TestParamInfo<CmykCase>& info) { return std::string(info.param.name); });

// Covers bytes that are no profile, a sound profile for the wrong number of channels, and a real
// CMYK profile cut off. Each must still give a picture, by the formula, and say so in a note.
TEST(JpegCmykProfile, ProfileLittleCmsRefusesFallsBackToTheFormulaWithANote) {
    struct Case {
        const char* name;
        Bytes profile;
    };
    Bytes garbage = NumberedBytes(3000, 2);
    Bytes truncated = ReadProfile(kCmykProfilePath);
    // The minimum keeps resize from growing the data. If the profile is not installed, the size
    // stays 0 and the loop leaves the case out, instead of testing 4000 zero bytes.
    truncated.resize(std::min<std::size_t>(truncated.size(), 4000));
    for (const Case& c :
         {Case{"not_a_profile", garbage}, Case{"an_rgb_profile", SrgbProfileFromLcms()},
          Case{"cut_short", truncated}}) {
        if (c.profile.empty()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        JpegFile file = CmykFile(JpegColours::kYcck, true);
        file.icc_profile = c.profile;
        const Bytes jpeg = WriteJpegFile(file);
        Expected<DecodedPicture> decoded = DecodeJpegBytes(jpeg);
        ASSERT_TRUE(decoded) << decoded.reason();
        // Has to stop the test on failure, because the next line reads the first note.
        ASSERT_EQ(decoded->notes.size(), 1u);
        EXPECT_NE(decoded->notes[0].find("formula"), std::string::npos) << decoded->notes[0];
        // The refused profile must not be attached to the picture, whose pixels are RGB by now.
        EXPECT_TRUE(decoded->metadata.icc_profile.empty());
        EXPECT_TRUE(SamePicture(ByFormula(DecodeCmykSamples(jpeg), file.width, file.height, true),
                                FromImage(decoded->image)));
    }
}

#endif  // FILTERHOST_WITH_LCMS

// ---- Files other programs make --------------------------------------------------------------

bool HaveImageMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

TEST(JpegCmykFromImageMagick, CmykPhotoDecodesCloseToTheRgbItWasMadeFrom) {
    if (!HaveImageMagick()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    TempDir dir;
    const Picture source = PhotoPicture(64, 48);
    WriteFile(dir / "source.png", Encode(source, kPngFormat));
    // ImageMagick writes Adobe-inverted YCCK, as Photoshop does.
    const std::string command = "convert '" + (dir / "source.png") +
                                "' -quality 98 -colorspace cmyk '" + (dir / "cmyk.jpg") + "'";
    // A failing convert ends the test here, before its output is read.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes jpeg = ReadFile(dir / "cmyk.jpg");
    ASSERT_EQ(FrameComponents(jpeg), 4);
    Expected<DecodedPicture> decoded = DecodeJpegBytes(jpeg);
    ASSERT_TRUE(decoded) << decoded.reason();
    // The photo went to CMYK in ImageMagick and back in the decoder, so the limit has to cover
    // both conversions as well as the JPEG loss.
    EXPECT_TRUE(ClosePicture(source, FromImage(decoded->image), 2.0));
}

#if FILTERHOST_WITH_LCMS
TEST(JpegCmykFromImageMagick, CmykPhotoWithAProfileDecodesCloseToTheRgbItWasMadeFrom) {
    if (!HaveImageMagick() || !std::filesystem::exists(kCmykProfilePath)) {
        GTEST_SKIP() << "ImageMagick's convert or " << kCmykProfilePath << " is missing";
    }
    TempDir dir;
    const Picture source = PhotoPicture(64, 48);
    WriteFile(dir / "source.png", Encode(source, kPngFormat));
    // The first -profile option tells convert that the source is sRGB; the second then converts
    // from it to the CMYK profile and embeds that one.
    WriteFile(dir / "srgb.icc", SrgbProfileFromLcms());
    // Into the printer's colours by its profile, which goes into the file.
    const std::string command = "convert '" + (dir / "source.png") + "' -profile '" +
                                (dir / "srgb.icc") + "' -intent perceptual -profile '" +
                                kCmykProfilePath + "' -quality 98 '" + (dir / "cmyk.jpg") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes jpeg = ReadFile(dir / "cmyk.jpg");
    ASSERT_EQ(FrameComponents(jpeg), 4);
    Expected<DecodedPicture> decoded = DecodeJpegBytes(jpeg);
    ASSERT_TRUE(decoded) << decoded.reason();
    EXPECT_TRUE(decoded->notes.empty()) << decoded->notes.front();
    // The formula check after this uses the same limit of 3.0 and must fail it, which shows that
    // the profile, not a generous limit, makes this one pass.
    EXPECT_TRUE(ClosePicture(source, FromImage(decoded->image), 3.0));
    // Which the formula, blind to the profile, is not.
    EXPECT_FALSE(ClosePicture(
        source, ByFormula(DecodeCmykSamples(jpeg), source.width, source.height, true), 3.0));
}
#endif  // FILTERHOST_WITH_LCMS

// Runs with or without Little CMS. Both builds must write a three-component JPEG; only the profile
// expected in it differs.
TEST(JpegCmykEndToEnd, CmykFileWithAProfileBecomesAnSrgbJpeg) {
    const Bytes profile = ReadProfile(kCmykProfilePath);
    if (profile.empty()) {
        GTEST_SKIP() << kCmykProfilePath << " is missing (Debian's libgs-common)";
    }
    JpegFile file = CmykFile(JpegColours::kYcck, true);
    file.icc_profile = profile;
    TempDir dir;
    WriteFile(dir / "cmyk.jpg", WriteJpegFile(file));
    const RunResult run = RunFilterhost({dir / "cmyk.jpg", dir / "out.jpg"});
    ASSERT_EQ(run.exit_code, 0) << run;
    const Bytes out = ReadFile(dir / "out.jpg");
    EXPECT_EQ(FrameComponents(out), 3);
    Expected<DecodedPicture> decoded = DecodeJpegBytes(out);
    ASSERT_TRUE(decoded) << decoded.reason();
#if FILTERHOST_WITH_LCMS
    EXPECT_EQ(ColourSpace(decoded->metadata.icc_profile), "RGB ");
    // A conversion through a usable profile is the normal case, so nothing may be printed about
    // it.
    EXPECT_TRUE(run.err.empty()) << run;
#else
    // Without Little CMS the CMYK profile cannot be applied, and it must not be passed on to the
    // RGB output either.
    EXPECT_TRUE(decoded->metadata.icc_profile.empty());
#endif
}

TEST(JpegCmykEndToEnd, BrokenProfileChunksAreANoteAndTheFileIsStillWritten) {
    JpegFile file = CmykFile(JpegColours::kCmyk, true);
    // The length is given because the name ends in a zero byte, where a plain C string would stop:
    // 11 letters, the zero and two numbers make 14. The numbers say chunk 1 of 2, and the second
    // is never added.
    Bytes chunk = BytesOf(std::string("ICC_PROFILE\0\x01\x02", 14));
    const Bytes piece = NumberedBytes(200, 1);
    chunk.insert(chunk.end(), piece.begin(), piece.end());
    // Added as a raw APP2 segment, not through icc_profile, so that the incomplete set reaches the
    // file as built here.
    file.segments = {{0xE2, chunk}};
    TempDir dir;
    WriteFile(dir / "cmyk.jpg", WriteJpegFile(file));
    const RunResult run = RunFilterhost({dir / "cmyk.jpg", dir / "out.png"});
    ASSERT_EQ(run.exit_code, 0) << run;
    EXPECT_NE(run.err.find("ICC profile"), std::string::npos) << run;
    // The exact listing also shows that the run left no temporary file beside its output.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"cmyk.jpg", "out.png"}));
}

}  // namespace
}  // namespace filterhost::test

#endif  // FILTERHOST_WITH_JPEG
