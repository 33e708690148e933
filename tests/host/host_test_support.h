// What the host's tests share: private temporary folders, running filterhost, pictures in a
// plain form that is easy to compare, and writers for input files of every kind.

#ifndef RIPPLE_TESTS_HOST_HOST_TEST_SUPPORT_H
#define RIPPLE_TESTS_HOST_HOST_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image.h"
#include "image_codec.h"

namespace filterhost::test {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names in the folder, sorted.
    std::vector<std::string> List() const;

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;
    std::string err;
};

std::ostream& operator<<(std::ostream& os, const RunResult& result);

// Runs the built filterhost with `arguments`, no input, and its output captured.
RunResult RunFilterhost(const std::vector<std::string>& arguments);

// Paths of built things the tests use.
std::string FilterhostPath();
std::string RippleModulePath();
std::string FakeModulePath(const std::string& name);  // fake_module_NAME beside the tests

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

// A picture as tests think of it: tightly packed R, G, B, and alpha when it has any.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes rgb;
    Bytes alpha;  // empty: opaque

    bool has_alpha() const { return !alpha.empty(); }
    const std::uint8_t* Rgb(std::int32_t x, std::int32_t y) const {
        return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
    }
    std::uint8_t* Rgb(std::int32_t x, std::int32_t y) {
        return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
    }
};

Picture FromImage(const Image& image);
Image ToImage(const Picture& picture);

// Fails the test, naming the first pixel that differs and both its values.
::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual);
// The same for pictures that went through JPEG: the mean difference of the colours is at most
// `mean_limit`, and alpha is absent from `actual`.
::testing::AssertionResult ClosePicture(const Picture& expected, const Picture& actual,
                                        double mean_limit);

// Distinct colours everywhere, so that a pixel taken from the wrong place shows; alpha, when
// asked for, varies across the picture and includes 0 and 255.
Picture PatternPicture(std::int32_t width, std::int32_t height, bool with_alpha = false);
// Smooth shading with fine noise, like a photograph, for the JPEG paths.
Picture PhotoPicture(std::int32_t width, std::int32_t height);

// The ripple filter applied directly (the module's reference code), alpha plane included.
Picture Rippled(const Picture& picture);

// What the host's own encoder writes for `picture`.
Bytes Encode(const Picture& picture, ImageFormat format, int quality = kDefaultJpegQuality);

// Decodes with the host's own decoders; fails the test on error.
Picture Decode(const Bytes& bytes);
Picture DecodeFile(const std::string& path);

// PNG input of any kind, written with libpng. Samples of `picture` are reduced to the bit
// depth: grey takes the red channel, 16-bit samples are v * 257, low depths keep the top bits.
struct PngKind {
    int colour_type;  // PNG_COLOR_TYPE_*
    int bit_depth;    // 1, 2, 4, 8 or 16
    bool interlaced = false;
    bool transparent_colour = false;  // a tRNS chunk: one colour (or palette entries) clear
};
Bytes WritePng(const Picture& picture, const PngKind& kind);
// What the host should decode that file to.
Picture ExpectedPng(const Picture& picture, const PngKind& kind);
// For palette kinds: a picture that uses only a few colours, so that a palette holds them.
Picture PalettePicture(std::int32_t width, std::int32_t height, int colours);

struct JpegKind {
    int quality = 95;
    bool grey = false;
    bool progressive = false;
};
Bytes WriteJpeg(const Picture& picture, const JpegKind& kind);

// BMP input of the kinds the host reads, assembled byte by byte.
struct BmpKind {
    int bits = 24;  // 8, 24 or 32
    bool top_down = false;
    std::uint32_t header_size = 40;  // 12, 40, 108 or 124
    std::uint32_t compression = 0;   // 0 BI_RGB, 3 BI_BITFIELDS
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    std::uint32_t palette_size = 0;  // 8-bit: colours stored; 0 writes 256
};
Bytes WriteBmp(const Picture& picture, const BmpKind& kind);
// What the host should decode that file to.
Picture ExpectedBmp(const Picture& picture, const BmpKind& kind);

}  // namespace filterhost::test

#endif  // RIPPLE_TESTS_HOST_HOST_TEST_SUPPORT_H
