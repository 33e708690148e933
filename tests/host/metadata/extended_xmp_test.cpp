// An XMP packet too large for one JPEG segment (a photo agency's captions and keywords): the
// extension is joined to its packet on reading, written back in parts into JPEG and as one
// packet into the formats that hold XMP of any length. exiftool writes and reads it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_test_support.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

constexpr std::size_t kDescriptionLength = 70000;

std::string Tag(const std::string& file, const char* tag) {
    return ToolOutput(std::string("exiftool -q -q -s -s -s -") + tag + " '" + file + "'");
}

// A JPEG whose description exiftool has to move into extended XMP.
std::string MakeAgencyPhoto(const TempDir& dir) {
    const std::string photo = dir / "agency.jpg";
    WriteFile(photo, WriteJpeg(PhotoPicture(40, 30), {90}));
    const std::string description = dir / "description.txt";
    WriteFile(description, Bytes(kDescriptionLength, 'w'));
    const std::string command =
        "exiftool -q -overwrite_original '-XMP-dc:Description<=" + description +
        "' -XMP-dc:Title=Harbour '" + photo + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return photo;
}

// Offsets of the APP1 segments that hold a part of an extended packet.
std::vector<std::size_t> ExtensionSegments(const Bytes& jpeg) {
    const std::string signature("http://ns.adobe.com/xmp/extension/", 34);
    std::vector<std::size_t> found;
    for (std::size_t at = 2; at + 4 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
        const std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE1 &&
            std::string(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4 + signature.size())) ==
                signature) {
            found.push_back(at);
        }
        at += 2 + length;
    }
    return found;
}

class ExtendedXmp : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtendedXmp, ReachesTheOutputWhole) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const std::string extension = GetParam();
    TempDir dir;
    const std::string photo = MakeAgencyPhoto(dir);
    ASSERT_FALSE(Tag(photo, "HasExtendedXMP").empty()) << "exiftool wrote no extended XMP";
    ASSERT_EQ(ExtensionSegments(ReadFile(photo)).size(), 2u);

    const std::string out = dir / ("out." + extension);
    const RunResult result = RunFilterhost({photo, out});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "") << result;
    EXPECT_EQ(Tag(out, "Title"), "Harbour\n");
    EXPECT_EQ(Tag(out, "Description"), std::string(kDescriptionLength, 'w') + "\n");
    // Only JPEG splits the packet; elsewhere nothing points at a missing extension.
    EXPECT_EQ(Tag(out, "HasExtendedXMP").empty(), extension != "jpg");
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtendedXmp, ::testing::Values("jpg", "png", "tif", "webp"));

TEST(ExtendedXmp, AnIncompleteExtensionIsDroppedWithItsPointer) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    TempDir dir;
    Bytes jpeg = ReadFile(MakeAgencyPhoto(dir));
    const std::size_t second = ExtensionSegments(jpeg).at(1);
    const std::size_t length = jpeg[second + 2] << 8 | jpeg[second + 3];
    jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(second),
               jpeg.begin() + static_cast<std::ptrdiff_t>(second + 2 + length));
    const std::string input = dir / "incomplete.jpg";
    WriteFile(input, jpeg);

    const std::string out = dir / "out.jpg";
    const RunResult result = RunFilterhost({input, out});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_NE(result.err.find("extended XMP the packet points at is incomplete"), std::string::npos)
        << result;
    EXPECT_EQ(Tag(out, "Title"), "Harbour\n");
    EXPECT_EQ(Tag(out, "HasExtendedXMP"), "");
    EXPECT_TRUE(ExtensionSegments(ReadFile(out)).empty());
}

}  // namespace
}  // namespace filterhost::test
