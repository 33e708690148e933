// Faults found by running filterhost as a user would, on devices and damaged files: each case
// here once failed.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "image_codec.h"
#include "input_file.h"

namespace filterhost::test {
namespace {

const char kNotAPicture[] =
    "not a picture in a format filterhost reads (PNG, JPEG, BMP, TIFF, GIF or WebP)";

#if !defined(_WIN32)
// A device of endless zeros is no picture: that shows in its first bytes, so it is refused
// there, not after reading up to the size limit (gigabytes of memory by default).
TEST(UserTrial, EndlessDeviceIsRefusedFromItsFirstBytes) {
    InputBytes bytes;
    const Status read = ReadInputFile("/dev/zero", std::uint64_t{1} << 30, bytes,
                                      {kPictureSignatureBytes, RecognisePicture});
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
    const Bytes png = Encode(PatternPicture(300, 200), ImageFormat::kPng);
    ASSERT_TRUE(RecognisePicture(png.data(), png.size()));
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    EXPECT_FALSE(RecognisePicture(text.data(), text.size()));
}

}  // namespace
}  // namespace filterhost::test
