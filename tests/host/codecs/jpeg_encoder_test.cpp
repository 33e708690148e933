// The JPEG writer's choices, read from the markers of the files it writes: baseline or
// progressive (SOF0 or SOF2, one scan or several) and the sampling factors of each component.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "host_test_support.h"

namespace filterhost::test {
namespace {

struct JpegLayout {
    int frame_marker = 0;               // 0xC0 baseline, 0xC2 progressive
    std::vector<std::string> sampling;  // "2x2" per component, in order
    int scans = 0;
};

// Walks the markers of a whole JPEG file, stepping over each scan's entropy-coded data.
JpegLayout LayoutOf(const Bytes& file) {
    JpegLayout layout;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            ++at;
            continue;
        }
        const int marker = file[at + 1];
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
            ++at;
            continue;
        }
        if (marker == 0xD9) {
            break;
        }
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        const std::uint8_t* payload = file.data() + at + 4;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            layout.frame_marker = marker;
            const int components = payload[5];
            for (int i = 0; i < components; ++i) {
                const std::uint8_t factors = payload[6 + 3 * i + 1];
                layout.sampling.push_back(std::to_string(factors >> 4) + "x" +
                                          std::to_string(factors & 15));
            }
        }
        if (marker == 0xDA) {
            ++layout.scans;
        }
        at += 2 + length;
    }
    return layout;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

TEST(JpegWrite, ProgressionAndSubsamplingAreWhatWasAsked) {
    const struct {
        const char* name;
        bool progressive;
        ChromaSubsampling subsampling;
        bool grey;
        int frame_marker;
        const char* sampling;
    } cases[] = {
        {"baseline 4:2:0", false, ChromaSubsampling::k420, false, 0xC0, "2x2 1x1 1x1"},
        {"baseline 4:2:2", false, ChromaSubsampling::k422, false, 0xC0, "2x1 1x1 1x1"},
        {"baseline 4:4:4", false, ChromaSubsampling::k444, false, 0xC0, "1x1 1x1 1x1"},
        {"progressive 4:2:0", true, ChromaSubsampling::k420, false, 0xC2, "2x2 1x1 1x1"},
        {"progressive 4:4:4", true, ChromaSubsampling::k444, false, 0xC2, "1x1 1x1 1x1"},
        // Grey has no colour to subsample.
        {"grey 4:2:0", false, ChromaSubsampling::k420, true, 0xC0, "1x1"},
        {"grey progressive", true, ChromaSubsampling::k444, true, 0xC2, "1x1"},
    };
    const Picture picture = PhotoPicture(53, 41);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = ToImage(picture);
        image.set_grey(c.grey);
        EncodeOptions options;
        options.progressive = c.progressive;
        options.subsampling = c.subsampling;
        const Bytes file = EncodeWith(image, Metadata{}, kJpegFormat, options);
        const JpegLayout layout = LayoutOf(file);
        EXPECT_EQ(layout.frame_marker, c.frame_marker);
        EXPECT_EQ(Joined(layout.sampling), c.sampling);
        // libjpeg's simple progression sends a grey picture in 6 scans, colour in 10.
        EXPECT_EQ(layout.scans, c.progressive ? (c.grey ? 6 : 10) : 1);
        // Either way the file decodes to the same picture, near the original.
        if (!c.grey) {
            EXPECT_TRUE(ClosePicture(picture, Decode(file), 6.0));
        }
    }
}

// Without the options the file is the one filterhost has always written: 4:2:0, baseline.
TEST(JpegWrite, DefaultsAreBaselineAndFourTwoZero) {
    const Image image = ToImage(PhotoPicture(30, 20));
    EncodeOptions explicit_options;
    explicit_options.progressive = false;
    explicit_options.subsampling = ChromaSubsampling::k420;
    const Bytes by_default = EncodeWith(image, Metadata{}, kJpegFormat, EncodeOptions{});
    EXPECT_EQ(by_default, EncodeWith(image, Metadata{}, kJpegFormat, explicit_options));
    EXPECT_EQ(Joined(LayoutOf(by_default).sampling), "2x2 1x1 1x1");
}

// --progressive and --subsampling reach the JPEG filterhost writes.
TEST(JpegWrite, ChoicesFromTheCommandLine) {
    TempDir dir;
    WriteFile(dir / "in.png", Encode(PhotoPicture(40, 24), kPngFormat));
    const struct {
        std::vector<std::string> options;
        int frame_marker;
        const char* sampling;
    } cases[] = {{{}, 0xC0, "2x2 1x1 1x1"},
                 {{"--progressive"}, 0xC2, "2x2 1x1 1x1"},
                 {{"--subsampling", "444"}, 0xC0, "1x1 1x1 1x1"},
                 {{"--progressive", "--subsampling=422"}, 0xC2, "2x1 1x1 1x1"}};
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {dir / "in.png", dir / "out.jpg"});
        const RunResult result = RunFilterhost(arguments);
        ASSERT_EQ(result.exit_code, 0) << result;
        const JpegLayout layout = LayoutOf(ReadFile(dir / "out.jpg"));
        EXPECT_EQ(layout.frame_marker, c.frame_marker) << Joined(c.options);
        EXPECT_EQ(Joined(layout.sampling), c.sampling) << Joined(c.options);
    }
}

}  // namespace
}  // namespace filterhost::test
