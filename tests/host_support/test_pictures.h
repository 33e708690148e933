// Pictures as the host's tests think of them, on every platform: a plain form that is easy to
// compare, fixtures that show a misplaced pixel, and the host's codecs and the reference warp
// applied to them.

#ifndef RIPPLE_TESTS_HOST_SUPPORT_TEST_PICTURES_H
#define RIPPLE_TESTS_HOST_SUPPORT_TEST_PICTURES_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "pipeline/image.h"

namespace filterhost::test {

using Bytes = std::vector<std::uint8_t>;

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
Bytes Encode(const Picture& picture, ImageFormat format, int quality = kDefaultQuality);
// The same for an image with what it carries, and any options; fails the test on error.
Bytes EncodeWith(const Image& image, const Metadata& metadata, ImageFormat format,
                 const EncodeOptions& options);

// Decodes with the host's own decoders; fails the test on error.
Picture Decode(const Bytes& bytes);
Picture DecodeFile(const std::string& path);

// For palette kinds: a picture that uses only a few colours, so that a palette holds them.
Picture PalettePicture(std::int32_t width, std::int32_t height, int colours);
// The distinct colours of a picture, in the order they first appear; `index` maps each to its
// place in that list.
std::vector<std::array<std::uint8_t, 3>> DistinctColours(
    const Picture& picture, std::map<std::array<std::uint8_t, 3>, int>& index);

// Whole files. DecodeFile reads through ReadFile.
Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace filterhost::test

#endif  // RIPPLE_TESTS_HOST_SUPPORT_TEST_PICTURES_H
