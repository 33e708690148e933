// XMP that ImageMagick keeps in a PNG the way it keeps IPTC: as a "Raw profile type xmp" text
// chunk. ImageMagick converts a photo exiftool tagged, and exiftool reads the outputs, so that
// neither side is the code under test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_test_support.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

std::string Title(const std::string& file) {
    return ToolOutput("exiftool -q -q -s -s -s -XMP-dc:Title '" + file + "'");
}

TEST(ImageMagickPng, XmpInARawProfileReachesTheOutput) {
    if (!HaveTool("exiftool") || !HaveTool("convert")) {
        GTEST_SKIP() << "needs exiftool and ImageMagick";
    }
    TempDir dir;
    const std::string photo = dir / "photo.jpg";
    WriteFile(photo, WriteJpeg(PhotoPicture(40, 30), {90}));
    const std::string tag =
        "exiftool -q -overwrite_original -XMP-dc:Title='Harbour' '" + photo + "'";
    ASSERT_EQ(std::system(tag.c_str()), 0) << tag;
    const std::string png = dir / "photo.png";
    const std::string convert = "convert '" + photo + "' '" + png + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
    ASSERT_EQ(Title(png), "Harbour\n") << "ImageMagick kept no XMP";
    const std::string chunks = ToolOutput("exiftool -v2 '" + png + "'");
    const std::size_t xmp = chunks.find("  + [XMP directory");
    ASSERT_NE(xmp, std::string::npos) << chunks;
    EXPECT_EQ(chunks.compare(chunks.rfind("PNG ", xmp), 9, "PNG zTXt "), 0)
        << "ImageMagick kept the XMP elsewhere than in a compressed raw profile:\n"
        << chunks;
    ASSERT_EQ(chunks.find("PNG iTXt"), std::string::npos) << chunks;

    for (const char* extension : {"jpg", "png", "tif"}) {
        const std::string out = dir / (std::string("out.") + extension);
        const RunResult result = RunFilterhost({png, out});
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(Title(out), "Harbour\n") << "into " << extension;
        EXPECT_EQ(result.err.find("XMP"), std::string::npos) << result;
    }
}

}  // namespace
}  // namespace filterhost::test
