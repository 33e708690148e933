// Bad files of each format alike: a damaged file is one line of reason naming the format, and
// the library prints nothing of its own where it can be kept quiet; a picture past the limits
// is refused before it is decoded; and filterhost, given a damaged file, says why in one line
// and writes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "host_test_support.h"

namespace filterhost::test {
namespace {

struct FormatRow {
    const char* name;
    FormatBadFiles (*files)();  // null where the build does not bring the format
    // The library prints its own lines about a damaged file to stderr, before filterhost's
    // reason, and has no setting that stops it.
    bool library_prints = false;
};

const FormatRow kRows[] = {
#if FILTERHOST_WITH_HEIF
    {"HEIF", HeifBadFiles},
#else
    {"HEIF", nullptr},
#endif
#if FILTERHOST_WITH_JXL
    // libjxl 0.7 as Debian builds it ("./lib/jxl/decode.cc:2143: missing input").
    {"JPEG_XL", JxlBadFiles, true},
#else
    {"JPEG_XL", nullptr},
#endif
#if FILTERHOST_WITH_JPEG2000
    {"JPEG_2000", Jpeg2000BadFiles},
#else
    {"JPEG_2000", nullptr},
#endif
#if FILTERHOST_WITH_WEBP
    {"WebP", WebpBadFiles},
#else
    {"WebP", nullptr},
#endif
#if FILTERHOST_WITH_TIFF
    {"TIFF", TiffBadFiles},
#else
    {"TIFF", nullptr},
#endif
#if FILTERHOST_WITH_GIF
    {"GIF", GifBadFiles},
#else
    {"GIF", nullptr},
#endif
    {"PNM", PnmBadFiles},
};

class BadInput : public ::testing::TestWithParam<FormatRow> {
  protected:
    void SetUp() override {
        if (GetParam().files == nullptr) {
            GTEST_SKIP() << GetParam().name << " is not built into this filterhost";
        }
        files_ = GetParam().files();
    }

    FormatBadFiles files_;
};

void PrintTo(const FormatRow& row, std::ostream* os) { *os << row.name; }

TEST_P(BadInput, EachIsOneLineReason) {
    ASSERT_FALSE(files_.damaged.empty());
    for (const DamagedFile& file : files_.damaged) {
        SCOPED_TRACE(file.name);
        ::testing::internal::CaptureStderr();
        Expected<DecodedPicture> decoded = DecodeBytes(file.bytes);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.reason().rfind(file.reason, 0), 0u)
            << decoded.reason() << "\ndoes not start with\n"
            << file.reason;
        EXPECT_EQ(decoded.reason().find('\n'), std::string::npos) << decoded.reason();
        if (!GetParam().library_prints) {
            EXPECT_EQ(printed, "");
        }
    }
}

TEST_P(BadInput, SizeCheckedBeforeDecoding) {
    ASSERT_FALSE(files_.too_large.empty());
    for (const TooLargeFile& file : files_.too_large) {
        SCOPED_TRACE(file.name);
        Expected<DecodedPicture> decoded =
            DecodeImage(file.bytes.data(), file.bytes.size(), file.limits);
        ASSERT_FALSE(decoded.ok());
        EXPECT_NE(decoded.reason().find("--max-pixels"), std::string::npos) << decoded.reason();
    }
}

// What filterhost says of the file: all it prints, or its last line after the library's.
std::string OwnLines(const std::string& err, bool library_prints) {
    if (!library_prints || err.size() < 2) {
        return err;
    }
    const std::size_t previous_end = err.rfind('\n', err.size() - 2);
    return previous_end == std::string::npos ? err : err.substr(previous_end + 1);
}

TEST_P(BadInput, DamagedFileIsAReasonAndNothingIsWritten) {
    ASSERT_FALSE(files_.runs.empty());
    for (const DamagedRun& run : files_.runs) {
        SCOPED_TRACE(run.input);
        TempDir dir;
        WriteFile(dir / run.input, run.bytes);
        const RunResult result = RunFilterhost({dir / run.input, dir / run.output});
        EXPECT_NE(result.exit_code, 0);
        const std::string own = OwnLines(result.err, GetParam().library_prints);
        EXPECT_EQ(own.rfind("filterhost: " + (dir / run.input) + ": " + run.reason, 0), 0u)
            << result;
        EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 1) << result;
        EXPECT_EQ(dir.List(), std::vector<std::string>{run.input});
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, BadInput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FormatRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace filterhost::test
