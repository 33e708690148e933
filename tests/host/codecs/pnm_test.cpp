// PNM and PAM: every variant decodes to the values it stores, scaled exactly; what the host
// writes decodes back exactly at 8 and 16 bits; damaged and cut files are one reason, checked
// before any pixel buffer is made. Input files are written here by the test's own writer, and
// a few by ImageMagick.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "codecs/image_codec.h"
#include "codecs/pnm_codec.h"
#include "host_test_support.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// Describes one file variant for both WritePnm and ExpectedPnm, so the bytes written and the
// picture expected come from the same values. The fields have to fit each other: bitmaps use a
// maximum of 1 and one channel.
struct PnmKind {
    char magic;  // '1' to '7'
    // Above 255 a binary sample takes two bytes and the expected picture has 16 bits a sample.
    std::uint32_t maxval;
    std::uint32_t channels;            // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
    const char* tuple_type = nullptr;  // PAM; null writes none
};

// Relies on the digits' order: '1' to '3' are the text variants, '4' to '6' their binary twins,
// and '7', PAM, counts as binary.
bool Ascii(const PnmKind& kind) { return kind.magic <= '3'; }
// PAM's BLACKANDWHITE is left out on purpose of the rules: it stores a whole byte per sample and
// its 1 is white, whereas PBM packs bits and its 1 is black.
bool Bitmap(const PnmKind& kind) { return kind.magic == '1' || kind.magic == '4'; }

// Copies by the string's length. A literal passed directly ends at its first zero byte, so test
// data holding one needs a std::string built with an explicit length.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Samples in [0, maxval], the first two 0 and maxval, the rest scattered.
std::vector<std::uint32_t> SomeSamples(std::size_t count, std::uint32_t maxval) {
    std::vector<std::uint32_t> samples;
    // The fixed start makes the samples the same on every run, so a failure can be repeated.
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // Forcing 0 and maxval tests both ends of the scaling in every variant. The low eight bits
        // of the state are dropped because they repeat after short cycles in a generator of this
        // kind. The remainder is taken by maxval + 1 so that maxval itself can also occur later.
        samples.push_back(i == 0 ? 0 : i == 1 ? maxval : (state >> 8) % (maxval + 1));
    }
    return samples;
}

// The file, with a comment wherever the header allows one.
Bytes WritePnm(const PnmKind& kind, std::int32_t width, std::int32_t height,
               const std::vector<std::uint32_t>& samples) {
    std::string header = std::string("P") + kind.magic + "\n";
    // PAM names its header fields line by line and closes them with ENDHDR; the older variants
    // give bare numbers in a fixed order. The samples after the header are then written by the
    // same loop.
    if (kind.magic == '7') {
        header += "# a PAM comment\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                  std::to_string(height) + "\nDEPTH " + std::to_string(kind.channels) +
                  "\nMAXVAL " + std::to_string(kind.maxval) + "\n";
        if (kind.tuple_type != nullptr) {
            header += std::string("TUPLTYPE ") + kind.tuple_type + "\n";
        }
        header += "ENDHDR\n";
    } else {
        header +=
            "# made by the test\n" + std::to_string(width) + " # width\n" + std::to_string(height);
        // PBM has no maximum value in its header; a number here would be read as pixels.
        if (!Bitmap(kind)) {
            header += "\n# maximum value next\n" + std::to_string(kind.maxval);
        }
        // Exactly one white-space character parts the header from the pixels. In a binary file the
        // very next byte is a sample, so no comment may follow here.
        header += "\n";
    }
    Bytes file = Text(header);
    // Counts samples, not pixels: 13 RGB pixels make 39.
    const std::size_t per_row = static_cast<std::size_t>(width) * kind.channels;
    for (std::int32_t y = 0; y < height; ++y) {
        // Starts afresh on each row, because packed bitmap rows begin on a byte boundary.
        std::uint8_t bits = 0;
        for (std::size_t i = 0; i < per_row; ++i) {
            const std::uint32_t v = samples[y * per_row + i];
            if (Ascii(kind)) {
                // PBM needs no space between its digits; the others get a line now and then.
                const std::string text = Bitmap(kind)
                                             ? std::to_string(v)
                                             : std::to_string(v) + (i % 7 == 6 ? "\n" : " ");
                file.insert(file.end(), text.begin(), text.end());
            } else if (Bitmap(kind)) {
                // The leftmost pixel goes into the highest bit. Pixel 12 of a row has 12 % 8 = 4
                // and is shifted by 3.
                bits = static_cast<std::uint8_t>(bits | v << (7 - i % 8));
                // Also writes out a last byte that is only partly filled. A row of 13 pixels gives
                // two bytes, the second with five pixels on top and three zero bits below.
                if (i % 8 == 7 || i + 1 == per_row) {
                    file.push_back(bits);
                    bits = 0;
                }
            } else if (kind.maxval > 255) {
                // High byte first, as Netpbm stores wide samples: 1000 is written as 0x03 0xE8.
                file.push_back(static_cast<std::uint8_t>(v >> 8));
                file.push_back(static_cast<std::uint8_t>(v));
            } else {
                file.push_back(static_cast<std::uint8_t>(v));
            }
        }
        if (Ascii(kind)) {
            file.push_back('\n');
        }
    }
    return file;
}

// What the host should decode: PBM's 1 black, other samples scaled to the nearest 8-bit value
// (maximum values up to 255) or 16-bit one (above), worked out here in floating point.
Picture ExpectedPnm(const PnmKind& kind, std::int32_t width, std::int32_t height,
                    const std::vector<std::uint32_t>& samples) {
    // The depth follows from the maximum value alone, so 256 already gives a 16-bit picture.
    const bool sixteen = kind.maxval > 255;
    const double top = sixteen ? 65535 : 255;
    // Channel counts of 2 and 4 are the ones with alpha, leaving 1 or 3 colour channels.
    const bool alpha = kind.channels % 2 == 0;
    const std::uint32_t colours = alpha ? kind.channels - 1 : kind.channels;
    std::vector<std::uint16_t> rgb;
    std::vector<std::uint16_t> a;
    for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p) {
        // Gives one channel of the current pixel p, scaled to the range of the expected depth.
        const auto value = [&](std::uint32_t c) -> std::uint16_t {
            const std::uint32_t v = samples[p * kind.channels + c];
            // PBM's 1 is ink, so it becomes 0 and a 0 becomes 255. PAM's black and white samples
            // skip this branch and are scaled, where 1 of 1 gives 255.
            if (Bitmap(kind)) {
                return v == 1 ? 0 : 255;
            }
            // Rounds halves up: sample 50 of maximum 100 is 127.5 and becomes 128; 500 of 1000 is
            // 32767.5 and becomes 32768.
            return static_cast<std::uint16_t>(std::lround(v * top / kind.maxval));
        };
        for (std::uint32_t c = 0; c < 3; ++c) {
            // A grey sample is repeated for red, green and blue, since a Picture has three colour
            // samples a pixel.
            rgb.push_back(value(colours == 1 ? 0 : c));
        }
        if (alpha) {
            // Alpha comes right after the colours, so its channel index equals their number: 1 for
            // grey, 3 for RGB. Without alpha the vector stays empty.
            a.push_back(value(colours));
        }
    }
    Picture expected(width, height, {});
    if (sixteen) {
        expected.rgb16 = rgb;
        expected.alpha16 = a;
        // Fills the 8-bit samples from the 16-bit ones, so the expected picture is complete at
        // both depths.
        expected.Fill8From16();
    } else {
        // Narrowing to bytes loses nothing, because in this branch the values were scaled to at
        // most 255.
        expected.rgb.assign(rgb.begin(), rgb.end());
        expected.alpha.assign(a.begin(), a.end());
    }
    return expected;
}

struct PnmCase {
    const char* name;
    PnmKind kind;
};

// GoogleTest finds this by the argument's type and prints the case's name in failures instead of
// the raw bytes of the struct.
void PrintTo(const PnmCase& c, std::ostream* os) { *os << c.name; }

class PnmKinds : public ::testing::TestWithParam<PnmCase> {};

// WritePnm and ExpectedPnm work from the same samples but not from the host's code, so an error in
// the decoder cannot cancel itself out as it could in a round trip.
TEST_P(PnmKinds, DecodeToTheStoredValues) {
    const PnmKind& kind = GetParam().kind;
    // 13 pixels a row: binary bitmap rows end inside a byte.
    constexpr std::int32_t kWidth = 13;
    constexpr std::int32_t kHeight = 5;
    const std::vector<std::uint32_t> samples =
        SomeSamples(static_cast<std::size_t>(kWidth) * kHeight * kind.channels, kind.maxval);
    const Bytes file = WritePnm(kind, kWidth, kHeight, samples);
    Expected<DecodedPicture> decoded = DecodeImage(file.data(), file.size(), ImageLimits{});
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(
        SamePicture(ExpectedPnm(kind, kWidth, kHeight, samples), FromImage(decoded->image)));
    // One or two channels mean grey, or grey with alpha, and the image must keep that although its
    // colours are compared as RGB.
    EXPECT_EQ(decoded->image.is_grey(), kind.channels <= 2);
    // WritePnm puts a comment into each header it writes, so an empty list means the decoder
    // dropped it.
    EXPECT_FALSE(decoded->metadata.comments.empty());
    EXPECT_TRUE(decoded->notes.empty());
}

// The maximum values cover both sides of the step from one byte to two (255 and 256), the largest
// allowed, and odd ones such as 7, 100 and 4095 that need real scaling. Where the tuple type is
// left out it is null; for PAM that writes no TUPLTYPE line, so the depth alone has to tell the
// kind. Names become test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pnm, PnmKinds,
    ::testing::Values(
        PnmCase{"pbm_ascii", {'1', 1, 1}}, PnmCase{"pbm_binary", {'4', 1, 1}},
        PnmCase{"pgm_ascii", {'2', 255, 1}}, PnmCase{"pgm_ascii_maxval_15", {'2', 15, 1}},
        PnmCase{"pgm_ascii_16", {'2', 65535, 1}}, PnmCase{"pgm_binary", {'5', 255, 1}},
        PnmCase{"pgm_binary_maxval_100", {'5', 100, 1}},
        PnmCase{"pgm_binary_maxval_1000", {'5', 1000, 1}},
        PnmCase{"pgm_binary_16", {'5', 65535, 1}}, PnmCase{"ppm_ascii", {'3', 255, 3}},
        PnmCase{"ppm_ascii_maxval_7", {'3', 7, 3}}, PnmCase{"ppm_binary", {'6', 255, 3}},
        PnmCase{"ppm_binary_maxval_256", {'6', 256, 3}}, PnmCase{"ppm_binary_16", {'6', 65535, 3}},
        PnmCase{"pam_blackandwhite", {'7', 1, 1, "BLACKANDWHITE"}},
        PnmCase{"pam_blackandwhite_alpha", {'7', 1, 2, "BLACKANDWHITE_ALPHA"}},
        PnmCase{"pam_grayscale", {'7', 255, 1, "GRAYSCALE"}},
        PnmCase{"pam_grayscale_alpha_16", {'7', 65535, 2, "GRAYSCALE_ALPHA"}},
        PnmCase{"pam_rgb", {'7', 255, 3, "RGB"}},
        PnmCase{"pam_rgb_alpha", {'7', 255, 4, "RGB_ALPHA"}},
        PnmCase{"pam_rgb_alpha_16", {'7', 65535, 4, "RGB_ALPHA"}},
        PnmCase{"pam_rgb_alpha_maxval_4095", {'7', 4095, 4, "RGB_ALPHA"}},
        PnmCase{"pam_depth_3_without_tuple_type", {'7', 255, 3}}),
    [](const ::testing::TestParamInfo<PnmCase>& info) { return std::string(info.param.name); });

// What the host writes decodes back exactly; no alpha gives binary PGM or PPM, alpha PAM.
TEST(PnmWrite, RoundTripsEachKind) {
    struct Case {
        const char* name;
        bool grey;
        bool alpha;
        bool sixteen;
        const char* starts;
    };
    for (const Case& c :
         {Case{"rgb", false, false, false, "P6\n"}, Case{"grey", true, false, false, "P5\n"},
          Case{"rgba", false, true, false, "P7\n"}, Case{"grey_alpha_16", true, true, true, "P7\n"},
          Case{"rgb_16", false, false, true, "P6\n"}, Case{"rgba_16", false, true, true, "P7\n"}}) {
        SCOPED_TRACE(c.name);
        Picture picture =
            c.sixteen ? PatternPicture16(29, 11, c.alpha) : PatternPicture(29, 11, c.alpha);
        // The grey flag is only right if the three colours are equal, so red is copied over green
        // and blue at both depths. A loop over an empty vector does nothing.
        if (c.grey) {
            for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
                picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
            }
            for (std::size_t i = 0; i < picture.rgb16.size(); i += 3) {
                picture.rgb16[i + 1] = picture.rgb16[i + 2] = picture.rgb16[i];
            }
            // The 8-bit samples are derived anew from the changed 16-bit ones; otherwise the two
            // could differ by rounding.
            if (c.sixteen) {
                picture.Fill8From16();
            }
        }
        Image image = ToImage(picture);
        image.set_grey(c.grey);
        Metadata metadata;
        // A header comment ends with its line, so the second entry has to be written as two
        // comments and comes back as "two" and "lines".
        metadata.comments = {"one line", "two\nlines"};
        const Bytes file = EncodeWith(image, metadata, kPnmFormat, EncodeOptions{});
        // Guards the three-byte comparison below, which would read past the end of a shorter file.
        ASSERT_GE(file.size(), 3u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 3), c.starts);
        Expected<DecodedPicture> decoded = DecodeImage(file.data(), file.size(), ImageLimits{});
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
        EXPECT_EQ(decoded->image.is_grey(), c.grey);
        EXPECT_EQ(decoded->metadata.comments,
                  (std::vector<std::string>{"one line", "two", "lines"}));
    }
}

// ImageMagick's own PNM and PAM files, binary and ASCII, read as the picture they were made
// from.
TEST(PnmFromImageMagick, ReadAsTheirPicture) {
    if (!HaveTool("convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    const Picture picture = PatternPicture(23, 9, true);
    // Turning alpha off in ImageMagick leaves the colours alone, so the opaque files are expected
    // to have the same RGB samples, not ones blended over a background.
    Picture opaque = picture;
    opaque.alpha.clear();
    TempDir dir;
    WriteFile(dir / "in.png", Encode(picture, kPngFormat));
    struct Case {
        const char* name;
        const char* options;
        const Picture* expected;
    };
    // The first case keeps alpha in a PAM, the second drops it for a binary PPM, and the third
    // uses "-compress none" to get the ASCII form.
    for (const Case& c : {Case{"out.pam", "", &picture}, Case{"out.ppm", "-alpha off", &opaque},
                          Case{"ascii.ppm", "-alpha off -compress none", &opaque}}) {
        SCOPED_TRACE(c.name);
        // The / binds tighter than the +, so each path is joined before it is put into the quoted
        // command.
        ToolOutput("convert '" + dir / "in.png" + "' " + c.options + " -depth 8 '" + dir / c.name +
                   "'");
        EXPECT_TRUE(SamePicture(*c.expected, DecodeFile(dir / c.name)));
    }
}

TEST(PnmSignature, TellsPnmFromOtherText) {
    // A comment may follow the magic number directly, so '#' counts as an ending just as white
    // space does.
    for (const char* text : {"P1\n", "P4 ", "P6\t", "P7\n", "P5#"}) {
        EXPECT_TRUE(LooksLikePnm(reinterpret_cast<const std::uint8_t*>(text), 3)) << text;
    }
    // The digits on either side of the valid range, a third byte that ends nothing, a lower-case
    // p, and a text too short to hold the third byte.
    for (const char* text : {"P8\n", "P0\n", "P6x", "p6\n", "P6"}) {
        // The real length is passed, so "P6" is judged on two bytes without its terminating zero.
        const std::size_t size = std::string(text).size();
        EXPECT_FALSE(LooksLikePnm(reinterpret_cast<const std::uint8_t*>(text), size)) << text;
    }
}

// Through the program: a 16-bit PPM and a PAM with alpha in, rippled at full depth out, into
// PNM and into PNG.
TEST(PnmEndToEnd, SixteenBitsAndAlphaThroughFilterhost) {
    const Picture picture = PatternPicture16(50, 36, true);
    TempDir dir;
    // The picture has alpha, so the PNM writer picks PAM, which fits the file's extension.
    WriteFile(dir / "in.pam", EncodeWith(ToImage(picture), Metadata{}, kPnmFormat, {}));
    for (const char* out : {"out.pam", "out.png"}) {
        SCOPED_TRACE(out);
        const RunResult result = RunFilterhost({dir / "in.pam", dir / out});
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(result.err, "");
        // The expected picture is rippled from the 16-bit original, so a loss of depth anywhere
        // between reading and writing shows here.
        EXPECT_TRUE(SamePicture(Rippled(picture), DecodeFile(dir / out)));
    }
}

// Each Netpbm extension gets the file its readers take: .ppm is always P6 (alpha composited
// over --background with a note, grey as colour), .pgm P5 (colour refused), .pam P7 even
// without alpha; .pnm picks by the picture; .pbm, a bit a pixel, is refused before anything
// runs.
TEST(PnmEndToEnd, EachExtensionWritesTheFileItsReadersTake) {
    TempDir dir;
    const auto grey = [](bool alpha) {
        Image image = ToImage(GreyPicture(PatternPicture(24, 16, alpha)));
        // Equal colours alone do not mark an image as grey; the flag has to be set for the PNG to
        // be written from a grey image.
        image.set_grey(true);
        return EncodeWith(image, Metadata{}, kPngFormat, {});
    };
    WriteFile(dir / "rgba.png", Encode(PatternPicture(24, 16, true), kPngFormat));
    WriteFile(dir / "rgb.png", Encode(PatternPicture(24, 16), kPngFormat));
    WriteFile(dir / "grey.png", grey(false));
    WriteFile(dir / "grey-alpha.png", grey(true));
    // A picture wholly transparent comes out as the background alone.
    Picture clear = PatternPicture(8, 4, true);
    // Only alpha is cleared. The colours stay, so one that leaks into the composited output can be
    // seen.
    std::fill(clear.alpha.begin(), clear.alpha.end(), std::uint8_t{0});
    WriteFile(dir / "clear.png", Encode(clear, kPngFormat));
    const struct {
        const char* input;
        const char* output;
        // May be longer than the magic number: the plain .pam cases check the header up to the
        // tuple type, and with it the depth and maximum value.
        const char* magic;       // how the file starts; null where nothing is written
        const char* identified;  // ImageMagick's name for it
        const char* err;         // what follows "filterhost: OUTPUT: ", or "" for nothing
    } cases[] = {
        {"rgba.png", "rgba.ppm", "P6\n", "PPM",
         "PPM holds no alpha; composited the picture over the background (.pam keeps alpha)"},
        {"grey.png", "grey.ppm", "P6\n", "PPM", ""},
        {"grey-alpha.png", "grey-alpha.pgm", "P5\n", "PGM",
         "PGM holds no alpha; composited the picture over the background (.pam keeps alpha)"},
        {"grey.png", "grey.pgm", "P5\n", "PGM", ""},
        {"rgb.png", "rgb.pgm", nullptr, nullptr,
         "cannot write PGM: the picture is in colour, which PGM does not hold; write .ppm, "
         ".pam or .pnm"},
        {"rgb.png", "rgb.pam", "P7\nWIDTH 24\nHEIGHT 16\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n",
         "PAM", ""},
        {"grey.png", "grey.pam",
         "P7\nWIDTH 24\nHEIGHT 16\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", "PAM", ""},
        {"rgba.png", "rgba.pnm", "P7\n", "PAM", ""},
        {"rgb.png", "rgb.pnm", "P6\n", "PPM", ""},
        {"rgb.png", "rgb.pbm", nullptr, nullptr, "filterhost reads PBM but does not write it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult result = RunFilterhost({dir / c.input, dir / c.output});
        // The .pbm refusal needs only the output's name and exits with 2. Colour into .pgm is
        // found out from the picture itself and exits with 1.
        const bool refused_early = std::string(c.output).ends_with(".pbm");
        EXPECT_EQ(result.exit_code, c.magic != nullptr ? 0 : refused_early ? 2 : 1) << result;
        // Compares all of stderr, so an extra line fails the case just as a missing note does.
        EXPECT_EQ(result.err, *c.err == '\0'
                                  ? std::string()
                                  : "filterhost: " + (dir / c.output) + ": " + c.err + "\n");
        if (c.magic == nullptr) {
            // A refusal must not leave an empty or partial output file behind.
            EXPECT_FALSE(std::filesystem::exists(dir / c.output));
            continue;
        }
        const Bytes file = ReadFile(dir / c.output);
        const std::string magic = c.magic;
        // The shorter length is used so that a truncated file fails the comparison instead of
        // being read past its end.
        EXPECT_EQ(std::string(file.begin(), file.begin() + std::min(file.size(), magic.size())),
                  magic);
        if (HaveTool("identify")) {
            EXPECT_EQ(ToolOutput("identify -format %m '" + dir / c.output + "'"), c.identified);
        }
    }
    const RunResult composited =
        RunFilterhost({"--background", "#102030", dir / "clear.png", dir / "clear.ppm"});
    ASSERT_EQ(composited.exit_code, 0) << composited;
    const Picture background = DecodeFile(dir / "clear.ppm");
    // 96 bytes are required before the loop, which would otherwise pass without checking anything
    // on an empty picture.
    ASSERT_EQ(background.rgb.size(), 8u * 4u * 3u);
    const std::uint8_t colour[3] = {0x10, 0x20, 0x30};
    for (std::size_t i = 0; i < background.rgb.size(); ++i) {
        // With alpha 0 throughout, each pixel has to be exactly 0x10, 0x20, 0x30, the colour given
        // on the command line.
        ASSERT_EQ(background.rgb[i], colour[i % 3]) << "byte " << i;
    }
    EXPECT_FALSE(background.has_alpha());
}

}  // namespace

// Has external linkage, unlike the helpers above, so that other source files can use these cases.
FormatBadFiles PnmBadFiles() {
    // 4 x 3 RGB pixels at one byte a sample need 36 bytes; dropping the last one gives the "36
    // bytes, 35 are there" reason below.
    const Bytes good = WritePnm({'6', 255, 3}, 4, 3, SomeSamples(36, 255));
    // A header that claims a huge picture is refused from the header and the file's length,
    // before a buffer for it exists; the limit is checked first.
    const Bytes claim = Text("P6\n20000 20000\n255\n\x01\x02\x03");
    ImageLimits limits;
    // The claim of 400,000,000 pixels is far above this limit. The same bytes also stand among the
    // damaged files, where the reason is instead that 20000 * 20000 * 3 = 1,200,000,000 bytes are
    // missing.
    limits.max_pixels = 1000;
    // Its pixels take 50 * 36 * 4 * 2 = 14,400 bytes, so the first 200 bytes hold the whole header
    // and a little of the pixels. The run must therefore report an early end, not a cut header.
    const Bytes pam =
        EncodeWith(ToImage(PatternPicture16(50, 36, true)), Metadata{}, kPnmFormat, {});
    // Several cases lie just past a limit: a maximum of 65536 where 65535 is the largest, 0x65 =
    // 101 over 100, 0x03E9 = 1001 over 1000, and 16 over 15. In "12" the PBM digits touch, so it
    // is read as a valid 1 and then a bad 2. The reasons are part of what is tested, so a change
    // to the decoder's wording has to be made here too.
    return {
        .damaged =
            {
                {"header cut", Text("P6\n4 3"), "cannot read PNM: file ends in its header"},
                {"pixels cut", Bytes(good.begin(), good.end() - 1),
                 "cannot read PNM: file ends early (the pixels need 36 bytes, 35 are there)"},
                {"ascii pixels cut", Text("P2\n3 2\n255\n1 2 3 4 5"),
                 "cannot read PNM: file ends early"},
                {"maximum value 0", Text("P5\n1 1\n0\n\x01"),
                 "cannot read PNM: the maximum value is 0"},
                {"maximum value too large", Text("P5\n1 1\n65536\n\x01\x01"),
                 "cannot read PNM: the header's maximum value is not a number up to 65535"},
                {"width too large", Text("P6\n99999999999 1\n255\n"),
                 "cannot read PNM: the header's width is not a number up to 2147483647"},
                {"width not a number", Text("P6\nx 1\n255\n"),
                 "cannot read PNM: the header's width is not a number up to 2147483647"},
                {"no space before pixels", Text("P5\n1 1\n255#"),
                 "cannot read PNM: the header does not end in a white-space character"},
                {"binary sample above maximum", Text("P5\n2 1\n100\n\x01\x65"),
                 "cannot read PNM: a sample is above the maximum value 100"},
                {"16-bit sample above maximum", Text(std::string("P5\n1 1\n1000\n\x03\xE9", 14)),
                 "cannot read PNM: a sample is above the maximum value 1000"},
                {"ascii sample above maximum", Text("P2\n2 1\n15\n3 16\n"),
                 "cannot read PNM: a sample is not a number up to the maximum value 15"},
                {"ascii garbage", Text("P3\n1 1\n255\n1 x 3\n"),
                 "cannot read PNM: a sample is not a number up to the maximum value 255"},
                {"pbm digit 2", Text("P1\n2 1\n12"), "cannot read PNM: a PBM pixel is not 0 or 1"},
                {"pam without ENDHDR", Text("P7\nWIDTH 1\nHEIGHT 1\n"),
                 "cannot read PNM: file ends in its header (no ENDHDR)"},
                {"pam unknown line", Text("P7\nWIDTH 1\nCOLOUR 3\nENDHDR\n"),
                 "cannot read PNM: the PAM header has an unknown line \"COLOUR\""},
                {"pam width twice", Text("P7\nWIDTH 1\nWIDTH 2\nENDHDR\n"),
                 "cannot read PNM: the PAM header gives WIDTH twice"},
                {"pam missing depth", Text("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01"),
                 "cannot read PNM: the PAM header lacks one of WIDTH, HEIGHT, DEPTH and MAXVAL"},
                {"pam cmyk",
                 Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n"),
                 "cannot read PNM: PAM tuple type \"CMYK\" is not supported"},
                {"pam depth mismatch",
                 Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
                 "cannot read PNM: PAM tuple type RGB_ALPHA does not have depth 3"},
                {"pam black and white maxval",
                 Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE "
                      "BLACKANDWHITE\nENDHDR\n\x01"),
                 "cannot read PNM: PAM tuple type BLACKANDWHITE needs MAXVAL 1"},
                {"pam trailing words", Text("P7\nWIDTH 1 2\nENDHDR\n"),
                 "cannot read PNM: the PAM header's WIDTH line has more than a number"},
                {"no pixels", Text("P5\n0 3\n255\n"), "image size 0 x 3 has no pixels"},
                {"claim past the file's end", claim,
                 "cannot read PNM: file ends early (the pixels need 1200000000 bytes, 3 are "
                 "there)"},
            },
        .too_large = {{"a claim of 20000 x 20000", claim, limits}},
        .runs = {{"cut.ppm", Bytes(pam.begin(), pam.begin() + 200), "cut_out.ppm",
                  "cannot read PNM: file ends early"}},
    };
}

}  // namespace filterhost::test
