// Where the orientation comes from when the EXIF does not give it: the XMP's tiff:Orientation,
// and what is said when the pixels are kept as stored and their orientation is not kept.
// exiftool tags the photos and reads the outputs, so that neither side is the code under test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "metadata/xmp_packet.h"
#include "pixels/orientation.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// A 64 x 48 photo with the orientation tags exiftool's `tags` write.
std::string MakePhoto(const TempDir& dir, const std::string& name, const std::string& tags) {
    const std::string photo = dir / name;
    WriteFile(photo, WriteJpeg(PhotoPicture(64, 48), {95}));
    // With -n exiftool takes tag values as numbers, so Orientation=6 means the code 6. The tags go
    // in unquoted because one string may hold several options, while the path is quoted for the
    // shell and so must hold no single quote.
    const std::string command = "exiftool -q -overwrite_original -n " + tags + " '" + photo + "'";
    // EXPECT, because gtest's ASSERT macros need a function returning void. After a failed tagging
    // the caller still gets the path and carries on.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return photo;
}

// Reads one tag as its bare value: the three -s drop the tag name and -n gives the number, so
// orientation 6 reads "6". A tag the file lacks gives an empty string.
std::string Tag(const std::string& file, const std::string& name) {
    std::string value = ToolOutput("exiftool -q -q -s -s -s -n -" + name + " '" + file + "'");
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

struct SourceCase {
    const char* name;
    const char* tags;  // exiftool's
    int applied;       // the orientation the picture is turned by
};

TEST(OrientationSources, XmpStandsInWhereTheExifGivesNone) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "needs exiftool";
    }
    // The XMP says 6 in every row, so only the EXIF decides the outcome. An EXIF value of 1 counts
    // as given: the picture then stays unturned rather than falling back to the XMP's 6.
    const SourceCase cases[] = {
        {"xmp_only", "-EXIF:all= -XMP-tiff:Orientation=6", 6},
        {"exif_says_1", "-EXIF:Orientation=1 -XMP-tiff:Orientation=6", 1},
        {"exif_says_8", "-EXIF:Orientation=8 -XMP-tiff:Orientation=6", 8},
    };
    TempDir dir;
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string photo = MakePhoto(dir, std::string(c.name) + ".jpg", c.tags);
        // Without this check, a photo whose XMP tag was not written could pass the EXIF rows
        // without any conflict to settle.
        ASSERT_EQ(Tag(photo, "XMP-tiff:Orientation"), "6");
        const std::string out = dir / (std::string(c.name) + ".png");
        const RunResult result = RunFilterhost({photo, out});
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(result.err, "") << result;
        // The expected picture is turned first and warped afterwards; the other order would put
        // the ripple elsewhere. Orientations 6 and 8 swap the sides, so 64 x 48 becomes 48 wide,
        // while 1 leaves it 64.
        Expected<Image> upright = TurnUpright(ToImage(DecodeFile(photo)), c.applied);
        ASSERT_TRUE(upright.ok());
        const Picture written = DecodeFile(out);
        EXPECT_EQ(written.width, upright->width());
        EXPECT_TRUE(SamePicture(Rippled(FromImage(*upright)), written))
            << "not the picture turned by orientation " << c.applied;
        // Holds for exif_says_1 too: its XMP 6 was never applied, yet leaving it would have a
        // viewer turn the finished picture.
        EXPECT_EQ(Tag(out, "XMP-tiff:Orientation"), "1") << "left for viewers to apply again";
    }
}

// The forms XMP writers give the property in, as the packet is read and as it is reset.
TEST(OrientationSources, XmpPropertyIsReadAndResetInEachForm) {
    struct Form {
        std::string packet;
        int orientation;
    };
    // Of two elements the first counts, giving 5. Only a whole value from 1 to 8 is accepted: 9 is
    // out of range, and 66 must not be read as 6. Both give 0, as does a packet without the
    // property.
    const Form forms[] = {
        {R"(<rdf:Description tiff:Orientation="6"/>)", 6},
        {R"(<rdf:Description tiff:Orientation = '3'/>)", 3},
        {"<tiff:Orientation>8</tiff:Orientation>", 8},
        {"<tiff:Orientation>5</tiff:Orientation><tiff:Orientation>2</tiff:Orientation>", 5},
        {R"(<rdf:Description tiff:Orientation="9"/>)", 0},
        {"<tiff:Orientation>66</tiff:Orientation>", 0},
        {R"(<rdf:Description tiff:ImageWidth="6"/>)", 0},
    };
    for (const Form& form : forms) {
        EXPECT_EQ(XmpOrientation(form.packet), form.orientation) << form.packet;
        std::string reset = form.packet;
        ResetXmpOrientation(reset);
        // The reset must keep the packet's length, so it can only overwrite the digit in place.
        EXPECT_EQ(reset.size(), form.packet.size()) << form.packet;
        // A packet with no valid orientation must still read 0 after the reset, which may not
        // invent one.
        EXPECT_EQ(XmpOrientation(reset), form.orientation == 0 ? 0 : 1) << reset;
    }
}

struct KeptCase {
    const char* tags;  // exiftool's
    std::vector<std::string> options;
    bool noted;
};

TEST(OrientationSources, PixelsKeptAsStoredWithoutTheirOrientationAreNoted) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "needs exiftool";
    }
    const std::string note =
        ": orientation 6 was neither applied (--no-auto-orient) nor kept (--strip, --keep): "
        "the output shows the pixels as stored, not upright\n";
    // The note needs both losses at once. --strip alone still turns the pixels, and
    // --no-auto-orient alone keeps the tag. Keeping only icc drops the EXIF orientation, whereas
    // keeping xmp preserves the one stored there.
    const KeptCase cases[] = {
        {"-EXIF:Orientation=6", {"--strip", "--no-auto-orient"}, true},
        {"-EXIF:Orientation=6", {"--keep", "icc", "--no-auto-orient"}, true},
        {"-EXIF:all= -XMP-tiff:Orientation=6", {"--strip", "--no-auto-orient"}, true},
        {"-EXIF:Orientation=6", {"--no-auto-orient"}, false},
        {"-EXIF:Orientation=6", {"--strip"}, false},
        {"-EXIF:all= -XMP-tiff:Orientation=6", {"--keep", "xmp", "--no-auto-orient"}, false},
    };
    TempDir dir;
    int number = 0;
    for (const KeptCase& c : cases) {
        std::string options;
        for (const std::string& option : c.options) {
            options += " " + option;
        }
        SCOPED_TRACE(std::string(c.tags) + options);
        const std::string photo = MakePhoto(dir, "in" + std::to_string(number) + ".jpg", c.tags);
        // The increment waits until here so that input and output share a number, as in0.jpg and
        // out0.jpg, and no case overwrites another's files in the shared directory.
        const std::string out = dir / ("out" + std::to_string(number++) + ".jpg");
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {photo, out});
        const RunResult result = RunFilterhost(arguments);
        ASSERT_EQ(result.exit_code, 0) << result;
        // The note names the input photo, not the output. Comparing all of stderr also makes any
        // further message fail the case.
        EXPECT_EQ(result.err, c.noted ? "filterhost: " + photo + note : "") << result;
    }
}

}  // namespace
}  // namespace filterhost::test
