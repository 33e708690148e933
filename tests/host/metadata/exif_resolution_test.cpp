// A camera JPEG keeps its density only in its EXIF (no JFIF segment): the output still says it,
// in each format's own way. exiftool makes the file and reads the outputs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_test_support.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

struct DensityCase {
    const char* extension;
    const char* tags;      // what exiftool is asked for
    const char* expected;  // what it prints, one value a line
};

void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.extension; }

class ExifOnlyResolution : public ::testing::TestWithParam<DensityCase> {};

TEST_P(ExifOnlyResolution, ReachesTheOutput) {
    const DensityCase& c = GetParam();
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    TempDir dir;
    const std::string input = dir / "nojfif.jpg";
    WriteFile(input, WriteJpeg(PhotoPicture(40, 30), {90}));
    const std::string command =
        "exiftool -q -overwrite_original -JFIF:all= -EXIF:XResolution=300 -EXIF:YResolution=300"
        " -EXIF:ResolutionUnit=inches '" +
        input + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_EQ(ToolOutput("exiftool -q -q -s -S -JFIF:all '" + input + "'"), "");

    const std::string output = dir / (std::string("out.") + c.extension);
    const RunResult result = RunFilterhost({input, output});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "") << result;
    EXPECT_EQ(ToolOutput(std::string("exiftool -q -q -s -S -n ") + c.tags + " '" + output + "'"),
              c.expected);
}

// 300 dpi is 11811 pixels a metre, rounded.
INSTANTIATE_TEST_SUITE_P(
    Formats, ExifOnlyResolution,
    ::testing::Values(DensityCase{"png", "-PNG:PixelsPerUnitX -PNG:PixelsPerUnitY",
                                  "11811\n11811\n"},
                      DensityCase{"tif", "-IFD0:XResolution -IFD0:YResolution -IFD0:ResolutionUnit",
                                  "300\n300\n2\n"},
                      DensityCase{"bmp", "-PixelsPerMeterX -PixelsPerMeterY", "11811\n11811\n"},
                      DensityCase{"jpg", "-JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit",
                                  "300\n300\n1\n"}),
    [](const ::testing::TestParamInfo<DensityCase>& info) {
        return std::string(info.param.extension);
    });

}  // namespace
}  // namespace filterhost::test
