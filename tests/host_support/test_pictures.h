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
#include <utility>
#include <vector>

#include "codecs/image_codec.h"
#include "picture/image.h"

namespace filterhost {

// A format by its name in a test's failure, rather than by its row's address.
inline void PrintTo(const FormatInfo* format, std::ostream* out) {
    *out << (format != nullptr ? format->name : "no format");
}

}  // namespace filterhost

namespace filterhost::test {

using Bytes = std::vector<std::uint8_t>;

// A picture as tests think of it: tightly packed R, G, B, and alpha when it has any. A 16-bit
// picture has its samples in rgb16 and alpha16 as well, and rgb and alpha hold them rounded to
// 8 bits (set by Fill8From16).
struct Picture {
    Picture() = default;
    Picture(std::int32_t w, std::int32_t h, Bytes rgb_bytes, Bytes alpha_bytes = {})
        : width(w), height(h), rgb(std::move(rgb_bytes)), alpha(std::move(alpha_bytes)) {}

    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes rgb;
    Bytes alpha;                         // empty: opaque
    std::vector<std::uint16_t> rgb16;    // empty: 8-bit
    std::vector<std::uint16_t> alpha16;  // 16-bit pictures with alpha

    bool has_alpha() const { return !alpha.empty(); }
    bool is_16bit() const { return !rgb16.empty(); }
    // rgb and alpha from rgb16 and alpha16, each sample to the nearest 8-bit value.
    void Fill8From16();
    const std::uint8_t* Rgb(std::int32_t x, std::int32_t y) const {
        return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
    }
    std::uint8_t* Rgb(std::int32_t x, std::int32_t y) {
        return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
    }
};

Picture FromImage(const Image& image);
Image ToImage(const Picture& picture);

// Fails the test, naming the first pixel that differs and both its values; 16-bit pictures are
// compared at 16 bits, and a picture of the other depth differs.
::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual);
// The same for pictures that went through JPEG: the mean difference of the colours is at most
// `mean_limit`, and alpha is absent from `actual`.
::testing::AssertionResult ClosePicture(const Picture& expected, const Picture& actual,
                                        double mean_limit);

// Distinct colours everywhere, so that a pixel taken from the wrong place shows; alpha, when
// asked for, varies across the picture and includes 0 and 255.
Picture PatternPicture(std::int32_t width, std::int32_t height, bool with_alpha = false);
// The same at 16 bits, with low bytes that vary on their own, so that a low byte taken from the
// wrong pixel, or a sample cut to its high byte, shows.
Picture PatternPicture16(std::int32_t width, std::int32_t height, bool with_alpha = false);
// `picture` with each pixel's green and blue set to its red: a grey picture as RGB.
Picture GreyPicture(Picture picture);
// Smooth shading with fine noise, like a photograph, for the JPEG paths.
Picture PhotoPicture(std::int32_t width, std::int32_t height);

// The ripple filter applied directly (the module's reference code), alpha plane included. A
// 16-bit picture is warped at 16 bits by where the reference code takes each pixel from.
Picture Rippled(const Picture& picture);
// Where the reference warp takes each pixel of a width x height picture from: the index
// y * width + x of its source pixel, for each destination pixel in the same order. Fewer
// than 2^24 pixels.
std::vector<std::uint32_t> RippleSources(std::int32_t width, std::int32_t height);

// What the host's own encoder writes for `picture`.
Bytes Encode(const Picture& picture, const FormatInfo& format, int quality = kDefaultQuality);
// The same for an image with what it carries, and any options; fails the test on error.
Bytes EncodeWith(const Image& image, const Metadata& metadata, const FormatInfo& format,
                 const EncodeOptions& options);

// Decodes with the host's own decoders; fails the test on error.
Picture Decode(const Bytes& bytes);
// The decoder's own result, failure and all, at the default limits.
Expected<DecodedPicture> DecodeBytes(const Bytes& bytes);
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
