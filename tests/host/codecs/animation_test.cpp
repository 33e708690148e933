// Animations through filterhost: a 24-frame GIF that ImageMagick optimises (later frames cover
// only what changes, some clear pixels over earlier ones) is read with every frame composed on
// the canvas, and comes out as a GIF and a WebP of 24 rippled frames with the same delays and
// loop count; ImageMagick reads the GIF back the same way. A JPEG XL animation cjxl makes of
// the GIF reads as the same frames. A still output gets the first frame and a note.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "host_test_support.h"
#include "pipeline/picture_cost.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

constexpr int kFrames = 24;
constexpr int kDelayCentiseconds = 7;
constexpr int kLoops = 3;

// A square that moves across a still background of few colours, so that the optimised frames
// cover only part of the canvas and every colour fits a GIF palette.
std::vector<Picture> MovingSquare(int width, int height) {
    std::vector<Picture> frames;
    const Picture background = PalettePicture(width, height, 12);
    for (int f = 0; f < kFrames; ++f) {
        Picture frame = background;
        for (int y = 4; y < 14; ++y) {
            for (int x = 2 * f; x < 2 * f + 10 && x < width; ++x) {
                std::uint8_t* p = frame.Rgb(x, y);
                p[0] = 250, p[1] = 20, p[2] = static_cast<std::uint8_t>(10 * f);
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

struct Decoded {
    std::vector<Picture> frames;
    std::vector<int> delays_ms;
    int loop_count = -1;
};

Decoded DecodeAnimation(const Bytes& bytes) {
    Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), ImageLimits{});
    EXPECT_TRUE(decoded.ok()) << decoded.reason();
    Decoded result;
    if (!decoded.ok()) {
        return result;
    }
    result.frames.push_back(FromImage(decoded->image));
    if (decoded->animation) {
        for (const Image& frame : decoded->animation->later_frames) {
            result.frames.push_back(FromImage(frame));
        }
        result.delays_ms = decoded->animation->delays_ms;
        result.loop_count = decoded->animation->loop_count;
    }
    return result;
}

std::string MakeGif(const TempDir& dir, const std::vector<Picture>& frames) {
    std::string list;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const std::string path = dir / ("frame" + std::to_string(100 + f) + ".png");
        WriteFile(path, Encode(frames[f], kPngFormat));
        list += " '" + path + "'";
    }
    const std::string gif = dir / "in.gif";
    ToolOutput("convert -delay " + std::to_string(kDelayCentiseconds) + " -loop " +
               std::to_string(kLoops) + list + " -layers Optimize '" + gif + "'");
    return gif;
}

TEST(Animation, GifFramesComposedOnTheCanvas) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    TempDir dir;
    const std::vector<Picture> frames = MovingSquare(60, 20);
    const Decoded in = DecodeAnimation(ReadFile(MakeGif(dir, frames)));
    ASSERT_EQ(in.frames.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        Picture shown = in.frames[f];
        shown.alpha.clear();  // optimised frames may leave the canvas's alpha plane behind
        EXPECT_TRUE(SamePicture(frames[f], shown));
    }
    EXPECT_EQ(in.delays_ms, std::vector<int>(kFrames, 10 * kDelayCentiseconds));
    EXPECT_EQ(in.loop_count, kLoops);
}

TEST(Animation, GifBecomesRippledGifAndWebpWithItsTiming) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    TempDir dir;
    const std::vector<Picture> frames = MovingSquare(60, 20);
    const std::string gif = MakeGif(dir, frames);
    struct Output {
        const char* name;
        std::vector<std::string> options;
    };
    const Output outputs[] = {{"out.gif", {}}, {"out.webp", {"--lossless"}}};
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.name);
        if (!FormatAnimates(*FormatFromExtension(output.name))) {
            continue;
        }
        std::vector<std::string> arguments = output.options;
        arguments.insert(arguments.end(), {gif, dir / output.name});
        const RunResult result = RunFilterhost(arguments);
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(result.err, "");
        const Decoded out = DecodeAnimation(ReadFile(dir / output.name));
        ASSERT_EQ(out.frames.size(), frames.size());
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f + 1));
            Picture rippled = Rippled(frames[f]);
            Picture written = out.frames[f];
            written.alpha.clear();
            rippled.alpha.clear();
            // The ripple blends neighbours, so a GIF's palette holds its colours closely.
            if (std::string(output.name) == "out.gif") {
                EXPECT_TRUE(ClosePicture(rippled, written, 2.0));
            } else {
                EXPECT_TRUE(SamePicture(rippled, written));
            }
        }
        EXPECT_EQ(out.delays_ms, std::vector<int>(kFrames, 10 * kDelayCentiseconds));
        EXPECT_EQ(out.loop_count, kLoops);
    }
    // ImageMagick, another reader, sees the GIF's 24 frames and their delays.
    if (FormatAnimates(kGifFormat)) {
        EXPECT_EQ(ToolOutput("identify -format '%T,' '" + (dir / "out.gif") + "'"), [] {
            std::string delays;
            for (int f = 0; f < kFrames; ++f) {
                delays += std::to_string(kDelayCentiseconds) + ",";
            }
            return delays;
        }());
    }
}

TEST(Animation, JpegXlFramesFromCjxlAreTheGifsFrames) {
    if (!HaveTool("convert") || !HaveTool("cjxl") ||
        !FormatReadable(*FormatFromExtension("x.jxl"))) {
        GTEST_SKIP() << "needs ImageMagick, cjxl and JPEG XL support";
    }
    TempDir dir;
    const std::vector<Picture> frames = MovingSquare(60, 20);
    const std::string jxl = dir / "in.jxl";
    // cjxl keeps a GIF's frames losslessly, composed, with their timing.
    ToolOutput("cjxl '" + MakeGif(dir, frames) + "' '" + jxl + "' >/dev/null 2>&1");
    const Decoded in = DecodeAnimation(ReadFile(jxl));
    ASSERT_EQ(in.frames.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        Picture shown = in.frames[f];
        shown.alpha.clear();
        EXPECT_TRUE(SamePicture(frames[f], shown));
    }
    EXPECT_EQ(in.delays_ms, std::vector<int>(kFrames, 10 * kDelayCentiseconds));
    // cjxl 0.7 leaves the GIF's loop count behind and writes 0, for ever.
    EXPECT_EQ(in.loop_count, 0);
}

TEST(Animation, StillOutputGetsTheFirstFrameAndANote) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    TempDir dir;
    const std::vector<Picture> frames = MovingSquare(60, 20);
    const RunResult result = RunFilterhost({MakeGif(dir, frames), dir / "out.png"});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "filterhost: " + (dir / "out.png") +
                              ": the animation has 24 frames; PNG holds one, so only the first "
                              "was written\n");
    Picture written = DecodeFile(dir / "out.png");
    written.alpha.clear();
    Picture rippled = Rippled(frames[0]);
    rippled.alpha.clear();
    EXPECT_TRUE(SamePicture(rippled, written));
}

TEST(Animation, MemoryEstimateCountsEveryFrame) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    TempDir dir;
    const Bytes animated = ReadFile(MakeGif(dir, MovingSquare(60, 20)));
    const Bytes still = Encode(PalettePicture(60, 20, 12), kGifFormat);
    const std::uint64_t frame = 60 * 20 * kBytesPerPixelEstimate;
    const std::uint64_t animated_cost =
        EstimatePictureMemory(FormatOfContent(animated.data(), animated.size()), animated.data(),
                              animated.size(), animated.size(), &kGifFormat);
    const std::uint64_t still_cost =
        EstimatePictureMemory(FormatOfContent(still.data(), still.size()), still.data(),
                              still.size(), still.size(), &kGifFormat);
    // The 23 frames after the first, at least, beyond what the still picture costs.
    ASSERT_GT(animated_cost, still_cost);
    EXPECT_GE(animated_cost - still_cost, (kFrames - 1) * frame);
}

TEST(Animation, FramesPastThePixelLimitAreLeftWithANote) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    TempDir dir;
    const Bytes file = ReadFile(MakeGif(dir, MovingSquare(60, 20)));
    ImageLimits limits;
    limits.max_pixels = 60 * 20 * 5;  // five frames' worth
    Expected<DecodedPicture> decoded = DecodeImage(file.data(), file.size(), limits);
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    ASSERT_TRUE(decoded->animation.has_value());
    EXPECT_EQ(decoded->animation->later_frames.size(), 4u);
    EXPECT_EQ(decoded->notes,
              std::vector<std::string>{
                  "GIF animation's frames together pass --max-pixels; only the first 5 were read"});
}

}  // namespace
}  // namespace filterhost::test
