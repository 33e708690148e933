// IPTC, and the rest of Photoshop's image resources, carried into every format with a place for
// them, with a note where there is none. exiftool writes the input's IPTC and reads the
// outputs', so that neither side is the code under test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "metadata/photoshop_resources.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// exiftool prints the values in the order the tags are asked for, so this list and kIptcValues
// must keep the same order. The values are also spelled out in MakeTaggedPhoto, and a change to
// one of them has to be made there too.
constexpr const char* kIptcTags = "-IPTC:Keywords -IPTC:By-line -IPTC:City -IPTC:CopyrightNotice";
// What exiftool prints of those tags, one value a line.
constexpr const char* kIptcValues = "ripples\nA. Photographer\nLisbon\n(c) 2026 A. P.\n";

// A file without any of these tags gives an empty string, which the tests take as proof that no
// IPTC was written.
std::string Iptc(const std::string& file) {
    return ToolOutput(std::string("exiftool -q -q -s -S ") + kIptcTags + " '" + file + "'");
}

// A photo in `format` (a file name extension) carrying IPTC, as exiftool writes it.
std::string MakeTaggedPhoto(const TempDir& dir, const std::string& extension) {
    const std::string photo = dir / ("tagged." + extension);
    // The format is looked up from the file name and dereferenced unchecked, so `extension` has to
    // be one that FormatFromExtension knows.
    WriteFile(photo, Encode(PhotoPicture(40, 30), *FormatFromExtension(photo)));
    const std::string command =
        "exiftool -q -overwrite_original '-IPTC:Keywords=ripples' '-IPTC:By-line=A. Photographer'"
        " '-IPTC:City=Lisbon' '-IPTC:CopyrightNotice=(c) 2026 A. P.' '" +
        photo + "'";
    // An ASSERT cannot be used in a function that returns a value. A failed command is recorded
    // here, and the caller's own check of the tags then stops the test.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return photo;
}

struct IptcCase {
    const char* input;   // extension of the tagged photo
    const char* output;  // extension written
    bool kept;
};

void PrintTo(const IptcCase& c, std::ostream* os) { *os << c.input << "_to_" << c.output; }

class IptcAcross : public ::testing::TestWithParam<IptcCase> {};

// Each case converts the photo twice, once plainly and once with --strip. The tags are read back
// from the input first, so that IPTC missing from an output can only be the conversion's doing.
TEST_P(IptcAcross, IsKeptWhereTheFormatHoldsItAndNotedWhereNot) {
    const IptcCase& c = GetParam();
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    TempDir dir;
    const std::string input = MakeTaggedPhoto(dir, c.input);
    ASSERT_EQ(Iptc(input), kIptcValues) << "exiftool did not tag " << input;
    const std::string output = dir / (std::string("out.") + c.output);
    const RunResult result = RunFilterhost({input, output});
    ASSERT_EQ(result.exit_code, 0) << result;
    if (c.kept) {
        EXPECT_EQ(Iptc(output), kIptcValues);
        EXPECT_EQ(result.err, "") << result;
    } else {
        // A format with no place for IPTC is still a success: the exit code stays 0 and the loss
        // is only told on stderr.
        EXPECT_EQ(Iptc(output), "");
        EXPECT_NE(result.err.find("holds no IPTC or other Photoshop resources"), std::string::npos)
            << result;
    }

    // This runs for the formats that hold no IPTC as well. There it shows that metadata the user
    // asked to drop causes no note.
    const std::string stripped = dir / (std::string("stripped.") + c.output);
    const RunResult strip = RunFilterhost({"--strip", input, stripped});
    ASSERT_EQ(strip.exit_code, 0) << strip;
    EXPECT_EQ(Iptc(stripped), "");
    EXPECT_EQ(strip.err, "") << strip;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, IptcAcross,
    ::testing::Values(IptcCase{"jpg", "jpg", true}, IptcCase{"jpg", "png", true},
                      IptcCase{"jpg", "tif", true}, IptcCase{"tif", "jpg", true},
                      IptcCase{"png", "tif", true}, IptcCase{"jpg", "webp", false},
                      IptcCase{"jpg", "bmp", false}),
    [](const ::testing::TestParamInfo<IptcCase>& info) {
        return std::string(info.param.input) + "_to_" + info.param.output;
    });

TEST(PhotoshopBlock, StructureIsChecked) {
    const std::vector<std::uint8_t> iptc = {0x1C, 0x02, 0x19, 0x00, 0x03, 'a', 'b', 'c'};
    const std::vector<std::uint8_t> block = PhotoshopBlockFromIptc(iptc.data(), iptc.size());
    EXPECT_EQ(CheckPhotoshopBlock(block), std::nullopt);
    EXPECT_EQ(IptcRecord(block), iptc);

    // Three bytes off the end leave the last resource shorter than its stated size.
    std::vector<std::uint8_t> cut(block.begin(), block.end() - 3);
    EXPECT_NE(CheckPhotoshopBlock(cut), std::nullopt);
    std::vector<std::uint8_t> not_resources = block;
    // A block opens with a resource signature, so one changed byte at the front is enough for it
    // to be refused.
    not_resources[0] = 'X';
    EXPECT_NE(CheckPhotoshopBlock(not_resources), std::nullopt);
}

TEST(PhotoshopBlock, RawProfileTextRoundTrips) {
    std::vector<std::uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The product wraps at 256 (i = 37 gives 259, stored as 3), so the bytes include values
        // that are not printable and must survive the trip through text.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::vector<std::uint8_t> block = PhotoshopBlockFromIptc(bytes.data(), bytes.size());
    EXPECT_EQ(PhotoshopBlockFromRawProfile(RawProfileText(block)), block);
    // The first text promises 999 bytes and holds two. The second has the right length, 2, but its
    // first pair is not hexadecimal.
    EXPECT_EQ(PhotoshopBlockFromRawProfile("\niptc\n     999\n00ff\n"), std::nullopt);
    EXPECT_EQ(PhotoshopBlockFromRawProfile("\niptc\n       2\nzz00\n"), std::nullopt);
}

}  // namespace
}  // namespace filterhost::test
