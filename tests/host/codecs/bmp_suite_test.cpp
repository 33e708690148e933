// The BMP Suite (tests/data/bmpsuite, public domain): every good file reads, the questionable
// ones read or are refused as listed, the bad ones are refused with a reason and nothing
// written. The suite draws the same picture in many encodings, so files that must agree are
// compared with each other, not with this reader's own formulas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "host_test_support.h"

namespace filterhost::test {
namespace {

// Decodes the files of the BMP Suite and checks them against one table, SuiteFiles(), which says
// for each whether it reads and, if not, what the reason must contain. The table drives two
// parameterised suites, one calling the decoder directly and one running the whole program on the
// refused rows, and a further test holds it against the folders on disk. The agreement tests take
// a second route: SuitePicture() turns a decoded file into plain RGB and alpha planes, which are
// compared with those of another suite file. The metadata test reads greyness, resolution and
// profiles straight from the decoder's result. Paths are relative to BMPSUITE_DIR, and no test
// depends on another having run.
std::string SuitePath(const std::string& name) { return std::string(BMPSUITE_DIR) + "/" + name; }

// Returns the decoder's result untouched, so a refusal reaches the caller as a reason and not as a
// test failure. SuitePicture() is the variant for files that have to read.
Expected<DecodedPicture> DecodeSuiteFile(const std::string& name) {
    const Bytes bytes = ReadFile(SuitePath(name));
    // The empty braces ask for the default ImageLimits. The row for b/reallybig.bmp relies on
    // them: it expects the picture to be refused as more than the limit.
    return DecodeImage(bytes.data(), bytes.size(), {});
}

Picture SuitePicture(const std::string& name) {
    Expected<DecodedPicture> decoded = DecodeSuiteFile(name);
    if (!decoded) {
        // ADD_FAILURE marks the test as failed but lets it go on. An ASSERT_ macro would not
        // compile here, because it returns void from the function it stands in and this one
        // returns a Picture.
        ADD_FAILURE() << name << ": " << decoded.reason();
        return {};
    }
    return FromImage(decoded->image);
}

// ---- what each file must do -------------------------------------------------------------------

struct SuiteFile {
    // Folder and file name with a forward slash, just as CoversEveryFile builds it from the
    // directory listing.
    const char* name;
    bool read;
    // Looked at only when `read` is false, so rows for files that read leave it out.
    const char* reason = "";  // for a refused file, a part of its reason
};

// GoogleTest finds this overload through the namespace of SuiteFile and prints the file name for
// the parameter instead of the bytes of the struct.
void PrintTo(const SuiteFile& f, std::ostream* os) { *os << f.name; }

const std::vector<SuiteFile>& SuiteFiles() {
    // Built once, on the first call, and shared from then on. RefusedSuiteFiles() calls this
    // function separately for begin() and end(), which is valid only because both calls return the
    // same vector.
    static const std::vector<SuiteFile> files = {
        {"g/pal1.bmp", true},
        {"g/pal1bg.bmp", true},
        {"g/pal1wb.bmp", true},
        {"g/pal4.bmp", true},
        {"g/pal4gs.bmp", true},
        {"g/pal4rle.bmp", true},
        {"g/pal8-0.bmp", true},
        {"g/pal8.bmp", true},
        {"g/pal8gs.bmp", true},
        {"g/pal8nonsquare.bmp", true},
        {"g/pal8os2.bmp", true},
        {"g/pal8rle.bmp", true},
        {"g/pal8topdown.bmp", true},
        {"g/pal8v4.bmp", true},
        {"g/pal8v5.bmp", true},
        {"g/pal8w124.bmp", true},
        {"g/pal8w125.bmp", true},
        {"g/pal8w126.bmp", true},
        {"g/rgb16-565.bmp", true},
        {"g/rgb16-565pal.bmp", true},
        {"g/rgb16.bmp", true},
        {"g/rgb16bfdef.bmp", true},
        {"g/rgb24.bmp", true},
        {"g/rgb24pal.bmp", true},
        {"g/rgb32.bmp", true},
        {"g/rgb32bf.bmp", true},
        {"g/rgb32bfdef.bmp", true},

        {"q/pal1huffmsb.bmp", false, "unsupported compression 3 (OS/2 Huffman coding)"},
        {"q/pal1p1.bmp", true},
        {"q/pal2.bmp", true},
        {"q/pal2color.bmp", true},
        {"q/pal4rlecut.bmp", true},
        {"q/pal4rletrns.bmp", true},
        {"q/pal8offs.bmp", true},
        {"q/pal8os2-hs.bmp", true},
        {"q/pal8os2-sz.bmp", true},
        {"q/pal8os2sp.bmp", true},
        {"q/pal8os2v2-16.bmp", true},
        {"q/pal8os2v2-40sz.bmp", true},
        {"q/pal8os2v2-sz.bmp", true},
        {"q/pal8os2v2.bmp", true},
        {"q/pal8oversizepal.bmp", true},
        {"q/pal8rlecut.bmp", true},
        {"q/pal8rletrns.bmp", true},
        {"q/rgb16-231.bmp", true},
        {"q/rgb16-3103.bmp", true},
        {"q/rgb16faketrns.bmp", true},
        {"q/rgb24jpeg.bmp", false, "unsupported compression 4 (an embedded JPEG)"},
        {"q/rgb24largepal.bmp", true},
        {"q/rgb24lprof.bmp", true},
        {"q/rgb24png.bmp", false, "unsupported compression 5 (an embedded PNG)"},
        {"q/rgb24prof.bmp", true},
        {"q/rgb24prof2.bmp", true},
        {"q/rgb24rle24.bmp", true},
        {"q/rgb32-111110.bmp", true},
        {"q/rgb32-7187.bmp", true},
        {"q/rgb32-xbgr.bmp", true},
        {"q/rgb32fakealpha.bmp", true},
        {"q/rgb32h52.bmp", true},
        {"q/rgba16-1924.bmp", true},
        {"q/rgba16-4444.bmp", true},
        {"q/rgba16-5551.bmp", true},
        {"q/rgba32-1.bmp", true},
        {"q/rgba32-1010102.bmp", true},
        {"q/rgba32-2.bmp", true},
        {"q/rgba32-61754.bmp", true},
        {"q/rgba32-81284.bmp", true},
        {"q/rgba32abf.bmp", true},
        {"q/rgba32h56.bmp", true},
        {"q/rgba64.bmp", false, "unsupported pixel depth of 64 bits"},

        {"b/badbitcount.bmp", false, "unsupported pixel depth of 30000 bits"},
        {"b/badbitssize.bmp", false, "bytes of pixel data; the file holds"},
        // Absurd densities are metadata, not pixels: the picture reads and keeps them.
        {"b/baddens1.bmp", true},
        {"b/baddens2.bmp", true},
        {"b/badfilesize.bmp", false, "the file is cut short"},
        {"b/badheadersize.bmp", false, "unknown header size 66"},
        {"b/badpalettesize.bmp", false, "file ends inside the palette"},
        {"b/badplanes.bmp", false, "30000 colour planes"},
        {"b/badrle.bmp", false, "go past the end of the 127-pixel row"},
        {"b/badrle4.bmp", false, "go past the end of the 127-pixel row"},
        {"b/badrle4bis.bmp", false, "a move goes outside the picture"},
        {"b/badrle4ter.bmp", false, "a move goes outside the picture"},
        {"b/badrlebis.bmp", false, "a move goes outside the picture"},
        {"b/badrleter.bmp", false, "a move goes outside the picture"},
        {"b/badwidth.bmp", false, "has no pixels"},
        {"b/pal8badindex.bmp", false, "beyond the 101-colour palette"},
        {"b/reallybig.bmp", false, "more than the limit"},
        {"b/rgb16-880.bmp", false, "the blue bit mask is empty"},
        {"b/rletopdown.bmp", false, "cannot run top-down"},
        {"b/shortfile.bmp", false, "file ends inside the pixel data"},

        {"x/ba-bm.bmp", false, "not a picture in a format filterhost reads"},
    };
    return files;
}

// Adds nothing to the fixture; the class exists to give the parameterised tests a suite name and a
// parameter type.
class BmpSuite : public ::testing::TestWithParam<SuiteFile> {};

TEST_P(BmpSuite, ReadsOrRefusesWithAReason) {
    const SuiteFile& f = GetParam();
    const Expected<DecodedPicture> decoded = DecodeSuiteFile(f.name);
    if (f.read) {
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        // Only the size is checked here. Whether the pixels are right is left to the agreement
        // tests further down.
        EXPECT_EQ(decoded->image.width() > 0 && decoded->image.height() > 0, true);
    } else {
        // The text after << is evaluated only when the assertion fails, that is when a picture was
        // decoded after all, so reading the image there does not touch a refused result.
        ASSERT_FALSE(decoded.ok())
            << "decoded to " << decoded->image.width() << " x " << decoded->image.height();
        // A search anywhere in the reason, not a comparison with the whole, since the rows quote a
        // fragment: "go past the end of the 127-pixel row" leaves out which pixels went too far
        // and where.
        EXPECT_NE(decoded.reason().find(f.reason), std::string::npos)
            << "expected \"" << f.reason << "\", got \"" << decoded.reason() << "\"";
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and wants each
// name once per suite. "g/pal8-0.bmp" becomes "g_pal8_0_bmp", so two files whose names differ only
// in punctuation would collide.
std::string TestName(const ::testing::TestParamInfo<SuiteFile>& info) {
    std::string name = info.param.name;
    // The cast to unsigned char is needed where char is signed: std::isalnum is undefined for
    // negative values other than EOF.
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, BmpSuite, ::testing::ValuesIn(SuiteFiles()), TestName);

// Refused files end the program with one line and leave nothing behind.
class RefusedBmpSuite : public ::testing::TestWithParam<SuiteFile> {};

TEST_P(RefusedBmpSuite, LeavesNothingBehind) {
    const SuiteFile& f = GetParam();
    TempDir dir;
    // The suite file is copied under a fixed name into an empty folder of its own, so that the
    // listing at the end shows whatever the run left there and the suite's folders are not written
    // to.
    WriteFile(dir / "input.bmp", ReadFile(SuitePath(f.name)));
    const RunResult result = RunFilterhost({dir / "input.bmp", dir / "output.png"});
    EXPECT_EQ(result.exit_code, 1) << result;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test that
    // does not scan the rest of the text.
    EXPECT_EQ(result.err.rfind("filterhost: " + (dir / "input.bmp") + ": ", 0), 0u) << result;
    EXPECT_NE(result.err.find(f.reason), std::string::npos) << result;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
    // Comparing the whole listing catches a partly written output.png as well as a leftover file
    // under another name.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"input.bmp"});
}

// Taken from the same table as the decoder tests, so a row changed from read to refused is run
// through the program too without a second list to keep up.
std::vector<SuiteFile> RefusedSuiteFiles() {
    std::vector<SuiteFile> refused;
    std::copy_if(SuiteFiles().begin(), SuiteFiles().end(), std::back_inserter(refused),
                 [](const SuiteFile& f) { return !f.read; });
    return refused;
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedBmpSuite, ::testing::ValuesIn(RefusedSuiteFiles()),
                         TestName);

// The table lists every file the project holds, so that none goes untested.
TEST(BmpSuiteTable, CoversEveryFile) {
    std::set<std::string> listed;
    for (const SuiteFile& f : SuiteFiles()) {
        listed.insert(f.name);
    }
    // Sets make the comparison independent of order, which directory_iterator does not specify.
    std::set<std::string> present;
    // A new suite folder has to be added to this list, because files outside these four are not
    // looked for.
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const auto& entry : std::filesystem::directory_iterator(SuitePath(folder))) {
            // The slash is put in by hand so that the entry has the form used in the table,
            // whatever separator the platform prefers.
            present.insert(std::string(folder) + "/" + entry.path().filename().string());
        }
    }
    // Equality works both ways: it fails for a file on disk without a row and for a row whose file
    // is gone.
    EXPECT_EQ(listed, present);
}

// ---- files that must agree --------------------------------------------------------------------

struct SameAs {
    // Decoded once for the group; each entry of `files` is then compared with it, not with its
    // neighbours.
    const char* reference;
    std::vector<const char*> files;
};

TEST(BmpSuiteAgreement, EncodingsOfOnePictureGiveTheSamePixels) {
    const SameAs groups[] = {
        {"g/pal8.bmp",
         {"g/pal8-0.bmp", "g/pal8os2.bmp", "g/pal8rle.bmp", "g/pal8topdown.bmp", "g/pal8v4.bmp",
          "g/pal8v5.bmp", "q/pal8offs.bmp", "q/pal8os2-hs.bmp", "q/pal8os2-sz.bmp",
          "q/pal8os2sp.bmp", "q/pal8os2v2-16.bmp", "q/pal8os2v2-40sz.bmp", "q/pal8os2v2-sz.bmp",
          "q/pal8os2v2.bmp", "q/pal8oversizepal.bmp", "q/rgb24rle24.bmp"}},
        {"g/rgb24.bmp",
         {"g/rgb24pal.bmp", "g/rgb32.bmp", "g/rgb32bf.bmp", "g/rgb32bfdef.bmp",
          "q/rgb24largepal.bmp", "q/rgb24lprof.bmp", "q/rgb24prof.bmp", "q/rgb32-xbgr.bmp",
          "q/rgb32h52.bmp"}},
        {"g/pal4.bmp", {"g/pal4rle.bmp"}},
        {"g/pal1.bmp", {"g/pal1wb.bmp"}},
        {"g/rgb16.bmp", {"g/rgb16bfdef.bmp", "q/rgb16faketrns.bmp"}},
        {"g/rgb16-565.bmp", {"g/rgb16-565pal.bmp"}},
        {"q/rgba32-1.bmp", {"q/rgba32-2.bmp", "q/rgba32abf.bmp", "q/rgba32h56.bmp"}},
    };
    for (const SameAs& group : groups) {
        const Picture reference = SuitePicture(group.reference);
        for (const char* file : group.files) {
            SCOPED_TRACE(std::string(file) + " against " + group.reference);
            // EXPECT rather than ASSERT, so that one encoding that differs does not hide the
            // results of those after it.
            EXPECT_TRUE(SamePicture(reference, SuitePicture(file)));
        }
    }
}

// Pixels the run-length data skips are transparent; every other pixel is the full picture's.
TEST(BmpSuiteAgreement, SkippedRunLengthPixelsAreTransparent) {
    // On the left a file whose run-length data leave pixels out, on the right the complete picture
    // of the same size that the remaining pixels are checked against.
    const std::pair<const char*, const char*> files[] = {{"q/pal8rletrns.bmp", "g/pal8.bmp"},
                                                         {"q/pal8rlecut.bmp", "g/pal8.bmp"},
                                                         {"q/pal4rletrns.bmp", "g/pal4.bmp"},
                                                         {"q/pal4rlecut.bmp", "g/pal4.bmp"}};
    for (const auto& [file, reference_name] : files) {
        SCOPED_TRACE(file);
        const Picture picture = SuitePicture(file);
        const Picture reference = SuitePicture(reference_name);
        ASSERT_TRUE(picture.has_alpha());
        // Both pictures are indexed with the same offsets below, so their sizes have to match
        // before the loop starts.
        ASSERT_EQ(picture.rgb.size(), reference.rgb.size());
        std::size_t clear = 0;
        for (std::size_t i = 0; i < picture.alpha.size(); ++i) {
            // Coverage is all or nothing: a pixel was either set by the data or skipped, and no
            // value between 0 and 255 can come from that.
            ASSERT_TRUE(picture.alpha[i] == 0 || picture.alpha[i] == 255) << "pixel " << i;
            if (picture.alpha[i] == 0) {
                ++clear;
                // The colour under a skipped pixel is not compared; the reference has a real
                // colour there and the run-length file has none.
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(picture.rgb[3 * i + c], reference.rgb[3 * i + c])
                    << "pixel " << i << " channel " << c;
            }
        }
        // Without this, a decoder that reported an alpha plane but filled every skipped pixel as
        // opaque with matching colours would pass.
        EXPECT_GT(clear, 0u);
    }
}

// Fewer bits a channel: each channel within one step of the 8-bit picture, and black and full
// intensity exact (a reader that shifts 5-bit 31 to 248 fails here).
struct Quantised {
    const char* file;
    const char* reference;
    // The green entries go up to 18 bits, more than the 8 a decoded channel keeps; the step
    // calculation below caps them at 8.
    int bits[4];  // red, green, blue, alpha (0: alpha not compared)
};

TEST(BmpSuiteAgreement, FewerBitsStayWithinAStepAndKeepTheExtremes) {
    const Quantised files[] = {
        {"g/rgb16.bmp", "g/rgb24.bmp", {5, 5, 5, 0}},
        {"g/rgb16-565.bmp", "g/rgb24.bmp", {5, 6, 5, 0}},
        {"q/rgb16-231.bmp", "g/rgb24.bmp", {2, 3, 1, 0}},
        {"q/rgb16-3103.bmp", "g/rgb24.bmp", {3, 10, 3, 0}},
        {"q/rgb32-111110.bmp", "g/rgb24.bmp", {11, 11, 10, 0}},
        {"q/rgb32-7187.bmp", "g/rgb24.bmp", {7, 18, 7, 0}},
        {"q/rgba16-5551.bmp", "g/rgb24.bmp", {5, 5, 5, 0}},
        {"q/rgba32-1010102.bmp", "q/rgba32-1.bmp", {10, 10, 10, 2}},
        {"q/rgba32-61754.bmp", "q/rgba32-1.bmp", {6, 17, 5, 4}},
        {"q/rgba32-81284.bmp", "q/rgba32-1.bmp", {8, 12, 8, 4}},
        {"q/rgba16-4444.bmp", "q/rgba32-1.bmp", {4, 4, 4, 4}},
        {"q/rgba16-1924.bmp", "q/rgba32-1.bmp", {1, 9, 2, 4}},
    };
    for (const Quantised& q : files) {
        SCOPED_TRACE(std::string(q.file) + " against " + q.reference);
        const Picture picture = SuitePicture(q.file);
        const Picture reference = SuitePicture(q.reference);
        ASSERT_EQ(picture.rgb.size(), reference.rgb.size());
        const auto check = [&](std::uint8_t value, std::uint8_t wanted, int bits, std::size_t pixel,
                               int channel) {
            // The distance between neighbouring levels, rounded up. For 5 bits it is 255 / 31 =
            // 8.2, so 9; for 4 bits exactly 17; from 8 bits up it is 1. With a single bit it is
            // 255, so there only the exact test for extremes has any effect.
            const int step = static_cast<int>(std::ceil(255.0 / ((1 << std::min(bits, 8)) - 1)));
            const bool extreme = wanted == 0 || wanted == 255;
            // 0 and 255 must match exactly because the tolerance would otherwise hide a scaling
            // mistake: 248 in place of 255 is off by 7, inside the 5-bit step of 9.
            if (extreme ? value != wanted : std::abs(value - wanted) > step) {
                // The values are converted to int for the message, since a std::uint8_t would be
                // streamed as a character.
                ADD_FAILURE() << "pixel " << pixel << " channel " << channel << ": " << int{value}
                              << ", the 8-bit picture has " << int{wanted};
                return false;
            }
            return true;
        };
        // Turns false at the first bad value and ends both pixel loops, so a wrongly scaled file
        // gives one message instead of one for each pixel. The next file is still checked.
        bool ok = true;
        for (std::size_t i = 0; ok && i < picture.rgb.size() / 3; ++i) {
            for (int c = 0; ok && c < 3; ++c) {
                ok = check(picture.rgb[3 * i + c], reference.rgb[3 * i + c], q.bits[c], i, c);
            }
            if (ok && q.bits[3] != 0) {
                // Checked inside the loop because only rows with an alpha depth need the plane; it
                // must hold before alpha[i] is read on either side.
                ASSERT_TRUE(picture.has_alpha() && reference.has_alpha());
                ok = check(picture.alpha[i], reference.alpha[i], q.bits[3], i, 3);
            }
        }
    }
}

// ---- what the files carry ---------------------------------------------------------------------

TEST(BmpSuiteMetadata, GreyPalettesResolutionAndProfiles) {
    // Greyness follows the palette's colours and not the depth: 1-bit, 4-bit and 8-bit files
    // appear in both lists.
    for (const char* grey : {"g/pal1.bmp", "g/pal1wb.bmp", "g/pal4gs.bmp", "g/pal8gs.bmp"}) {
        EXPECT_TRUE(DecodeSuiteFile(grey)->image.is_grey()) << grey;
    }
    for (const char* colour : {"g/pal1bg.bmp", "g/pal4.bmp", "g/pal8.bmp", "g/rgb24.bmp"}) {
        EXPECT_FALSE(DecodeSuiteFile(colour)->image.is_grey()) << colour;
    }

    const std::optional<Resolution> nonsquare =
        DecodeSuiteFile("g/pal8nonsquare.bmp")->metadata.resolution;
    ASSERT_TRUE(nonsquare.has_value());
    EXPECT_EQ(nonsquare->unit, Resolution::Unit::kCentimetre);
    // The file stores whole pixels per metre, 2835 across and 1417 down, and the decoder reports
    // them per centimetre: 2835 / 100 = 28.35.
    EXPECT_DOUBLE_EQ(nonsquare->x, 28.35);
    EXPECT_DOUBLE_EQ(nonsquare->y, 14.17);
    // A file that gives no density must yield no resolution at all, not one of zero.
    EXPECT_FALSE(DecodeSuiteFile("g/pal8-0.bmp")->metadata.resolution.has_value());

    EXPECT_EQ(DecodeSuiteFile("q/rgb24prof.bmp")->metadata.icc_profile.size(), 3048u);
    EXPECT_EQ(DecodeSuiteFile("q/rgb24prof2.bmp")->metadata.icc_profile.size(), 540u);
    const Expected<DecodedPicture> linked = DecodeSuiteFile("q/rgb24lprof.bmp");
    // A linked profile is only the name of a file elsewhere. Nothing is loaded from it, and the
    // single note tells the user that something was left out.
    EXPECT_TRUE(linked->metadata.icc_profile.empty());
    EXPECT_EQ(linked->notes.size(), 1u);
}

}  // namespace
}  // namespace filterhost::test
