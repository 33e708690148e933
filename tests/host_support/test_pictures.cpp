// The picture model of the host's tests, its comparisons and fixtures, and the host's own codecs
// and the reference warp applied to it. Portable: the Linux and the Windows tests share it.

#include "test_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "apply_scalar.h"
#include "codecs/image_codec.h"
#include "test_image.h"

namespace filterhost::test {

// Binary mode keeps Windows from changing line ends or stopping at a 0x1A byte. A file that cannot
// be opened gives an empty result and no test failure, so a caller sees a missing file as zero
// bytes.
Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers both a failed open and a failed write, because writing to an unopened
    // stream also sets its fail state. ADD_FAILURE marks the test failed but lets it run on.
    if (!out) {
        ADD_FAILURE() << "cannot write " << path.string();
    }
}

namespace {

// Worked out apart from the host's own rounding.
std::uint8_t Nearest8(std::uint16_t value) {
    // 65535 / 255 is 257, so this is value / 257 rounded to nearest: 128 gives 0 and 129 gives 1.
    // Keeping just the high byte would differ: 0x00FF rounds to 1, though its high byte is 0. As
    // 257 is odd, no value falls halfway.
    return static_cast<std::uint8_t>(std::lround(value * 255.0 / 65535.0));
}

}  // namespace

// Both 8-bit planes take the sizes of the 16-bit ones, so an empty alpha16 also empties alpha.
// has_alpha() looks at alpha alone, so a picture built from 16-bit samples shows its alpha only
// after this call.
void Picture::Fill8From16() {
    rgb.resize(rgb16.size());
    std::transform(rgb16.begin(), rgb16.end(), rgb.begin(), Nearest8);
    alpha.resize(alpha16.size());
    std::transform(alpha16.begin(), alpha16.end(), alpha.begin(), Nearest8);
}

Picture FromImage(const Image& image) {
    Picture picture;
    picture.width = image.width();
    picture.height = image.height();
    // Samples in a row, three for each pixel; the 8-bit and 16-bit branches both count by it.
    const std::size_t row = 3 * static_cast<std::size_t>(image.width());
    const std::size_t width = static_cast<std::size_t>(image.width());
    const bool sixteen = image.bits_per_sample() == 16;
    // Rows are fetched one at a time through the image's accessors and appended, so the result is
    // tightly packed however the image spaces its rows.
    for (std::int32_t y = 0; y < image.height(); ++y) {
        if (sixteen) {
            for (std::size_t i = 0; i < row; ++i) {
                // The image keeps the high and low bytes of a sample in separate rows at the same
                // position: 0x12 in Row and 0x34 in LowRow join to 0x1234.
                picture.rgb16.push_back(
                    static_cast<std::uint16_t>(image.Row(y)[i] << 8 | image.LowRow(y)[i]));
            }
            // With has_alpha() in the loop condition, an opaque image runs this zero times and
            // alpha16 stays empty.
            for (std::size_t x = 0; image.has_alpha() && x < width; ++x) {
                picture.alpha16.push_back(static_cast<std::uint16_t>(image.AlphaRow(y)[x] << 8 |
                                                                     image.LowAlphaRow(y)[x]));
            }
            continue;
        }
        picture.rgb.insert(picture.rgb.end(), image.Row(y), image.Row(y) + row);
        if (image.has_alpha()) {
            picture.alpha.insert(picture.alpha.end(), image.AlphaRow(y),
                                 image.AlphaRow(y) + image.width());
        }
    }
    // The 16-bit branch filled only rgb16 and alpha16; without this step rgb would be empty and
    // has_alpha() false.
    if (sixteen) {
        picture.Fill8From16();
    }
    return picture;
}

// The inverse of FromImage: the planes are copied row by row into an image of the same size, depth
// and alpha, made under the default limits.
Image ToImage(const Picture& picture) {
    const bool sixteen = picture.is_16bit();
    Expected<Image> created = Image::Create(picture.width, picture.height, picture.has_alpha(),
                                            ImageLimits{}, sixteen ? 16 : 8);
    EXPECT_TRUE(created.ok());
    Image& image = *created;
    const std::size_t row = 3 * static_cast<std::size_t>(picture.width);
    const std::size_t width = static_cast<std::size_t>(picture.width);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        // Index of the row's first pixel. The alpha planes use it as it is, the colour planes
        // three times over.
        const std::size_t first = static_cast<std::size_t>(y) * width;
        if (sixteen) {
            for (std::size_t i = 0; i < row; ++i) {
                const std::uint16_t v = picture.rgb16[3 * first + i];
                // The high byte goes to Row and the low byte to LowRow, the split that FromImage
                // joins again: 0x1234 is stored as 0x12 and 0x34.
                image.Row(y)[i] = static_cast<std::uint8_t>(v >> 8);
                image.LowRow(y)[i] = static_cast<std::uint8_t>(v);
            }
            for (std::size_t x = 0; picture.has_alpha() && x < width; ++x) {
                const std::uint16_t v = picture.alpha16[first + x];
                image.AlphaRow(y)[x] = static_cast<std::uint8_t>(v >> 8);
                image.LowAlphaRow(y)[x] = static_cast<std::uint8_t>(v);
            }
            continue;
        }
        std::memcpy(image.Row(y), picture.Rgb(0, y), row);
        if (picture.has_alpha()) {
            std::memcpy(image.AlphaRow(y), picture.alpha.data() + first, width);
        }
    }
    // `image` is a reference into `created`, so a plain return would not move from it; the
    // explicit move hands over the pixels without a copy.
    return std::move(image);
}

namespace {

::testing::AssertionResult Same16(const Picture& expected, const Picture& actual) {
    // SamePicture has already matched size, alpha and depth, so one index serves both pictures.
    // Samples are compared in full: 0x0001 and 0x0002 differ here though both round to 0 at 8
    // bits.
    for (std::int32_t y = 0; y < expected.height; ++y) {
        for (std::int32_t x = 0; x < expected.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * expected.width + x;
            const std::uint16_t* e = &expected.rgb16[3 * i];
            const std::uint16_t* a = &actual.rgb16[3 * i];
            if (!std::equal(e, e + 3, a)) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): expected 16-bit RGB (" << e[0] << ", "
                       << e[1] << ", " << e[2] << "), got (" << a[0] << ", " << a[1] << ", " << a[2]
                       << ")";
            }
            if (expected.has_alpha() && expected.alpha16[i] != actual.alpha16[i]) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): expected 16-bit alpha "
                       << expected.alpha16[i] << ", got " << actual.alpha16[i];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual) {
    // Size, alpha and depth are compared before any pixel, since the loops below index both
    // pictures by the expected one's shape.
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure()
               << "size: expected " << expected.width << " x " << expected.height << ", got "
               << actual.width << " x " << actual.height;
    }
    if (expected.has_alpha() != actual.has_alpha()) {
        return ::testing::AssertionFailure()
               << "alpha: expected " << (expected.has_alpha() ? "an" : "no") << " alpha plane, got "
               << (actual.has_alpha() ? "one" : "none");
    }
    if (expected.is_16bit() != actual.is_16bit()) {
        return ::testing::AssertionFailure()
               << "depth: expected " << (expected.is_16bit() ? 16 : 8) << " bits a sample, got "
               << (actual.is_16bit() ? 16 : 8);
    }
    // For 16-bit pictures the rounded 8-bit planes are not compared; the 16-bit samples decide.
    if (expected.is_16bit()) {
        return Same16(expected, actual);
    }
    for (std::int32_t y = 0; y < expected.height; ++y) {
        for (std::int32_t x = 0; x < expected.width; ++x) {
            const std::uint8_t* e = expected.Rgb(x, y);
            const std::uint8_t* a = actual.Rgb(x, y);
            if (!std::equal(e, e + 3, a)) {
                // The casts to int make the stream print numbers; a std::uint8_t would come out as
                // a character.
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): expected RGB (" << int(e[0]) << ", "
                       << int(e[1]) << ", " << int(e[2]) << "), got (" << int(a[0]) << ", "
                       << int(a[1]) << ", " << int(a[2]) << ")";
            }
            if (expected.has_alpha()) {
                const std::size_t i = static_cast<std::size_t>(y) * expected.width + x;
                if (expected.alpha[i] != actual.alpha[i]) {
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << "): expected alpha "
                           << int(expected.alpha[i]) << ", got " << int(actual.alpha[i]);
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ClosePicture(const Picture& expected, const Picture& actual,
                                        double mean_limit) {
    // Equal sizes come first because the sum below walks both colour planes with the expected
    // picture's length.
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure()
               << "size: expected " << expected.width << " x " << expected.height << ", got "
               << actual.width << " x " << actual.height;
    }
    // Only `actual` is checked: an expected picture may have alpha, which is ignored, as JPEG
    // stores none.
    if (actual.has_alpha()) {
        return ::testing::AssertionFailure() << "a JPEG picture came back with alpha";
    }
    double total = 0;
    // The mean is taken over samples, not pixels: a 2 x 1 picture has six, so a single sample off
    // by 12 gives a mean of 2. A large error in one spot can therefore pass if the rest is close.
    for (std::size_t i = 0; i < expected.rgb.size(); ++i) {
        total += std::abs(int(expected.rgb[i]) - int(actual.rgb[i]));
    }
    const double mean = total / static_cast<double>(expected.rgb.size());
    if (mean > mean_limit) {
        return ::testing::AssertionFailure()
               << "mean colour difference " << mean << " is above " << mean_limit;
    }
    return ::testing::AssertionSuccess();
}

Picture PatternPicture(std::int32_t width, std::int32_t height, bool with_alpha) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    // The largest value of x + 3 * y, reached at the bottom right corner, so alpha runs from 0 at
    // the top left to 255 there. In a 4 x 3 picture span is 9, and pixel (1, 1) gets 4 * 255 / 9 =
    // 113. The lower bound of 1 avoids dividing by zero for a single pixel.
    const int span = std::max(1, (width - 1) + 3 * (height - 1));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = picture.Rgb(x, y);
            // The casts wrap modulo 256, so x = 60, y = 0 gives red 300 - 256 = 44. Red moves by 5
            // for a step right and 1 for a step down, green by 3 and 5, so a shift by one pixel
            // either way changes both.
            p[0] = static_cast<std::uint8_t>(x * 5 + y);
            p[1] = static_cast<std::uint8_t>(y * 5 + x * 3);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 7);
            if (with_alpha) {
                picture.alpha.push_back(static_cast<std::uint8_t>((x + 3 * y) * 255 / span));
            }
        }
    }
    return picture;
}

Picture PatternPicture16(std::int32_t width, std::int32_t height, bool with_alpha) {
    // The 8-bit pattern supplies the high bytes; the loops below add low bytes that depend on the
    // sample's position.
    Picture picture = PatternPicture(width, height, with_alpha);
    picture.rgb16.resize(picture.rgb.size());
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
        // A low byte unlike its neighbours', and values near both ends of the range.
        picture.rgb16[i] = static_cast<std::uint16_t>(picture.rgb[i] << 8 | ((i * 97 + 13) & 255));
    }
    // The low bytes step by 53 here and by 97 for the colours, so the two planes follow different
    // sequences: 7, 60, 113 against 13, 110, 207. Without alpha the loop does nothing.
    for (std::size_t i = 0; i < picture.alpha.size(); ++i) {
        picture.alpha16.push_back(
            static_cast<std::uint16_t>(picture.alpha[i] << 8 | ((i * 53 + 7) & 255)));
    }
    // Until now rgb and alpha hold the bare high bytes, which is not the rounded value: 0x05C8 is
    // 1480, and 1480 / 257 rounds to 6, not 5.
    picture.Fill8From16();
    return picture;
}

Picture PhotoPicture(std::int32_t width, std::int32_t height) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    // A fixed seed makes the noise repeatable: the same width and height give the same noise on
    // each run.
    std::uint32_t noise = 12345;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = picture.Rgb(x, y);
            const double u = x / 41.0;
            const double v = y / 57.0;
            // Each channel follows its own slow wave, so neighbouring pixels stay close in colour,
            // which JPEG keeps well.
            const double level[3] = {128 + 90 * std::sin(u + 0.7 * v),
                                     120 + 80 * std::cos(v - u * 0.3),
                                     110 + 70 * std::sin(0.5 * u * v / 8 + 1)};
            for (int c = 0; c < 3; ++c) {
                // A linear congruential generator in wrapping 32-bit arithmetic, advanced once for
                // each sample. Its top four bits are used because the low bits of such a generator
                // repeat after short periods.
                noise = noise * 1664525u + 1013904223u;
                // noise >> 28 is 0 to 15, so the level shifts by -8 to 7. With the levels above,
                // results stay between 30 and 225, and the clamp matters only if those are
                // changed.
                const int value = static_cast<int>(level[c]) + static_cast<int>(noise >> 28) - 8;
                p[c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return picture;
}

std::vector<std::uint32_t> RippleSources(std::int32_t width, std::int32_t height) {
    using ripple::test::TestImage;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // An index is carried in three 8-bit channels, 24 bits in all; a larger one would lose its top
    // bits and name the wrong source.
    EXPECT_LT(pixels, std::size_t{1} << 24);
    // Each pixel holds its own index; the warp moves pixels whole, so each destination pixel
    // then names its source.
    TestImage source(width, height);
    TestImage destination(width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t index = static_cast<std::uint32_t>(y) * width + x;
            std::uint8_t* p = source.Pixel(x, y);
            // Lowest byte first: index 70000, 0x011170, is stored as 0x70, 0x11, 0x01.
            p[0] = static_cast<std::uint8_t>(index);
            p[1] = static_cast<std::uint8_t>(index >> 8);
            p[2] = static_cast<std::uint8_t>(index >> 16);
        }
    }
    // The return value must be 1, or the destination cannot be trusted to hold warped indices.
    EXPECT_EQ(ripple::ApplyScalar(width, height, source.data(), destination.data()), 1);
    std::vector<std::uint32_t> sources;
    sources.reserve(pixels);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = destination.Pixel(x, y);
            // Joins the three bytes in the order they were split. Pixels are visited row by row,
            // so entry y * width + x belongs to destination pixel (x, y).
            sources.push_back(p[0] | p[1] << 8 | p[2] << 16);
        }
    }
    return sources;
}

Picture Rippled(const Picture& picture) {
    using ripple::test::TestImage;
    const std::int32_t w = picture.width;
    const std::int32_t h = picture.height;
    // The reference code moves pixels of three 8-bit channels, so 16-bit samples cannot pass
    // through it; they are moved here by the source indices it yields.
    if (picture.is_16bit()) {
        const std::vector<std::uint32_t> sources = RippleSources(w, h);
        // The copy supplies the size and the planes to overwrite. Samples are read from `picture`,
        // never from `result`, where a source pixel may already have been replaced.
        Picture result = picture;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            std::copy_n(&picture.rgb16[3 * sources[i]], 3, &result.rgb16[3 * i]);
            if (picture.has_alpha()) {
                result.alpha16[i] = picture.alpha16[sources[i]];
            }
        }
        // The copied 8-bit planes still show the unwarped picture until this recomputes them.
        result.Fill8From16();
        return result;
    }
    // Warps one three-channel image, which `sample` fills pixel by pixel, and returns the
    // destination. It serves twice: for the colours and, where present, for alpha.
    auto run = [&](auto sample) {
        TestImage source(w, h);
        TestImage destination(w, h);
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                sample(x, y, source.Pixel(x, y));
            }
        }
        EXPECT_EQ(ripple::ApplyScalar(w, h, source.data(), destination.data()), 1);
        return destination;
    };
    Picture result{w, h, Bytes(picture.rgb.size()), {}};
    const TestImage colours = run([&](std::int32_t x, std::int32_t y, std::uint8_t* to) {
        std::memcpy(to, picture.Rgb(x, y), 3);
    });
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::memcpy(result.Rgb(x, y), colours.Pixel(x, y), 3);
        }
    }
    if (picture.has_alpha()) {
        const TestImage alpha = run([&](std::int32_t x, std::int32_t y, std::uint8_t* to) {
            // Alpha goes through the warp as a grey image, the same value in all three channels,
            // so reading channel 0 back is enough.
            to[0] = to[1] = to[2] = picture.alpha[static_cast<std::size_t>(y) * w + x];
        });
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                result.alpha.push_back(alpha.Pixel(x, y)[0]);
            }
        }
    }
    return result;
}

Expected<DecodedPicture> DecodeBytes(const Bytes& bytes) {
    return DecodeImage(bytes.data(), bytes.size(), ImageLimits{});
}

// The picture is taken by value, so the caller's own is unchanged. Only rgb is rewritten, not
// rgb16, so this suits 8-bit pictures.
Picture GreyPicture(Picture picture) {
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
    }
    return picture;
}

// On failure the test is marked failed and an empty 0 x 0 picture comes back, so the caller may go
// on to compare it. DecodeBytes is the choice for tests that expect a refusal.
Picture Decode(const Bytes& bytes) {
    Expected<DecodedPicture> picture = DecodeImage(bytes.data(), bytes.size(), ImageLimits{});
    if (!picture) {
        ADD_FAILURE() << "decoding failed: " << picture.reason();
        return {};
    }
    return FromImage(picture->image);
}

Picture DecodeFile(const std::string& path) { return Decode(ReadFile(path)); }

// Writes with empty metadata and default options apart from the quality.
Bytes Encode(const Picture& picture, const FormatInfo& format, int quality) {
    EncodeOptions options;
    options.quality = quality;
    return EncodeWith(ToImage(picture), Metadata{}, format, options);
}

Bytes EncodeWith(const Image& image, const Metadata& metadata, const FormatInfo& format,
                 const EncodeOptions& options) {
    // The encoder writes to a FILE, so a temporary one collects its output; the C library opens it
    // in binary mode and deletes it once closed.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    const Status status = EncodeImage(image, metadata, format, options, file);
    EXPECT_TRUE(status.ok()) << status.reason();
    // The position after encoding is taken as the file's length, which relies on the encoder
    // ending at its last byte. It must be read before the rewind, which also makes the switch from
    // writing to reading valid.
    Bytes bytes(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

std::vector<std::array<std::uint8_t, 3>> DistinctColours(
    const Picture& picture, std::map<std::array<std::uint8_t, 3>, int>& index) {
    std::vector<std::array<std::uint8_t, 3>> colours;
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        const std::array<std::uint8_t, 3> c = {picture.rgb[i], picture.rgb[i + 1],
                                               picture.rgb[i + 2]};
        // emplace adds only a colour not yet in the map, and the list's size before the push is
        // its place: A, B, A, C gives A 0, B 1, C 2. `index` should arrive empty, since colours
        // already in it would be left out of the list.
        if (index.emplace(c, static_cast<int>(colours.size())).second) {
            colours.push_back(c);
        }
    }
    return colours;
}

Picture PalettePicture(std::int32_t width, std::int32_t height, int colours) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Blocks of three by two pixels share a colour, and the number steps on to the right
            // and downwards. With four colours, pixel (7, 5) gets (2 + 2) % 4 = 0. `colours` must
            // be above zero, and a small picture may not reach them all.
            const int c = (x / 3 + y / 2) % colours;
            std::uint8_t* p = picture.Rgb(x, y);
            // Colour 3 is red 122, green 186 and blue 273 - 256 = 17. As 37 is odd, red alone
            // differs for any two colour numbers below 256, so no two of them merge into one
            // palette entry.
            p[0] = static_cast<std::uint8_t>(c * 37 + 11);
            p[1] = static_cast<std::uint8_t>(255 - c * 23);
            p[2] = static_cast<std::uint8_t>(c * 91);
        }
    }
    return picture;
}

}  // namespace filterhost::test
