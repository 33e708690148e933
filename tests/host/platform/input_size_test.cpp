// A file or stream longer than any picture within --max-pixels could be is refused before it is
// read whole, so that a device or pipe without end cannot exhaust memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "host_test_support.h"
#include "platform/input_file.h"

namespace filterhost::test {
namespace {

constexpr const char* kTooLong = "larger than any picture within --max-pixels could be";

TEST(InputSize, AFileLongerThanTheLimitAllowsIsRefusedUnread) {
    TempDir dir;
    const std::string input = dir / "huge.bmp";
    ImageLimits limits;
    limits.max_pixels = 1000;
    // Sparse: the test writes nothing, and the host must not read it either.
    WriteFile(input, WriteBmp(PatternPicture(4, 4), {}));
    std::filesystem::resize_file(input, MaxInputBytes(limits) + 1);

    const RunResult result = RunFilterhost({"--max-pixels", "1000", input, dir / "out.png"});
    EXPECT_EQ(result.exit_code, 1) << result;
    EXPECT_NE(result.err.find(kTooLong), std::string::npos) << result.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"huge.bmp"});
}

// filterhost itself refuses /dev/zero at its first bytes, which are no picture's signature
// (user_trial_test.cpp); a stream that starts like a picture meets the limit.
TEST(InputSize, ADeviceWithoutEndIsRefusedAtTheLimit) {
    if (!std::filesystem::exists("/dev/zero")) {
        GTEST_SKIP() << "no /dev/zero";
    }
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;
    InputBytes bytes;
    const Status read = ReadInputFile("/dev/zero", kLimit, bytes);
    ASSERT_FALSE(read);
    EXPECT_NE(read.failure().reason.find(kTooLong), std::string::npos) << read.failure().reason;
    EXPECT_LE(bytes.size(), kLimit + 1);
}

TEST(InputSize, TheLimitLeavesRoomForEveryFormatsLargestPicture) {
    ImageLimits limits;
    limits.max_pixels = 1'000'000;
    // 16-bit RGBA stored uncompressed, 8 bytes a pixel, and room for the file's metadata.
    EXPECT_GE(MaxInputBytes(limits), 8'000'000u + (16u << 20));
    limits.max_pixels = ~std::uint64_t{0};
    EXPECT_EQ(MaxInputBytes(limits), ~std::uint64_t{0});  // no wrap-around
}

}  // namespace
}  // namespace filterhost::test
