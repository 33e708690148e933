// filterhost.exe with the formats it reads and writes through the Windows Imaging Component:
// each format in and out, alpha and grey kept, JPEG quality, the size limit, damaged files
// refused with nothing written, and file names in any script. The inputs come from PIL (see
// make_pictures.py); the test decodes inputs and outputs with WIC itself, warps the input with
// the reference compiled in, and compares: lossless outputs exactly, JPEG within a tolerance.

#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "exe_test_support.h"
#include "platform/native_path.h"

namespace {

using namespace exe_test;

const fs::path kPictures = FORMATS_TEST_PICTURES;

// ---- decoding in the test -----------------------------------------------------------------

struct Decoded {
    Picture picture;
    Bytes alpha;  // W x H, empty when the file's pixel format has none
    GUID pixel_format{};
    double dpi_x = 0;
    double dpi_y = 0;
};

template <class T>
struct Released {
    T* pointer = nullptr;
    ~Released() {
        if (pointer != nullptr) {
            pointer->Release();
        }
    }
    T* operator->() const { return pointer; }
};

bool HasAlpha(const GUID& format) {
    return IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
           IsEqualGUID(format, GUID_WICPixelFormat32bppRGBA) ||
           IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA) ||
           IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed);
}

// The first frame as 8-bit RGB and alpha, through WIC's own conversion.
std::optional<Decoded> DecodeFile(const fs::path& path) {
    Released<IWICImagingFactory> factory;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    Decoded decoded;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.pointer))) ||
        FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand,
                                                  &decoder.pointer)) ||
        FAILED(decoder->GetFrame(0, &frame.pointer)) || FAILED(frame->GetSize(&width, &height)) ||
        FAILED(frame->GetPixelFormat(&decoded.pixel_format)) ||
        FAILED(frame->GetResolution(&decoded.dpi_x, &decoded.dpi_y)) ||
        FAILED(factory->CreateFormatConverter(&converter.pointer)) ||
        FAILED(converter->Initialize(frame.pointer, GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    Bytes bgra(4 * std::size_t{width} * height);
    if (FAILED(converter->CopyPixels(nullptr, 4 * width, static_cast<UINT>(bgra.size()),
                                     bgra.data()))) {
        return std::nullopt;
    }
    decoded.picture = {static_cast<std::int32_t>(width),
                       static_cast<std::int32_t>(height),
                       Bytes(3 * std::size_t{width} * height),
                       {}};
    const bool alpha = HasAlpha(decoded.pixel_format);
    if (alpha) {
        decoded.alpha.resize(std::size_t{width} * height);
    }
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        decoded.picture.rgb[3 * i] = bgra[4 * i + 2];
        decoded.picture.rgb[3 * i + 1] = bgra[4 * i + 1];
        decoded.picture.rgb[3 * i + 2] = bgra[4 * i];
        if (alpha) {
            decoded.alpha[i] = bgra[4 * i + 3];
        }
    }
    return decoded;
}

// The first frame at 16 bits, copied in the file's own 16-bit grey, RGB or RGBA layout, with no
// conversion between the file and the test; an empty picture for any other pixel format.
struct Decoded16 {
    Picture picture;
    GUID pixel_format{};
};

std::optional<Decoded16> DecodeFile16(const fs::path& path) {
    Released<IWICImagingFactory> factory;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Decoded16 decoded;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.pointer))) ||
        FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand,
                                                  &decoder.pointer)) ||
        FAILED(decoder->GetFrame(0, &frame.pointer)) || FAILED(frame->GetSize(&width, &height)) ||
        FAILED(frame->GetPixelFormat(&decoded.pixel_format))) {
        return std::nullopt;
    }
    const GUID& format = decoded.pixel_format;
    const UINT channels = IsEqualGUID(format, GUID_WICPixelFormat16bppGray)   ? 1
                          : IsEqualGUID(format, GUID_WICPixelFormat48bppRGB)  ? 3
                          : IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA) ? 4
                                                                              : 0;
    if (channels == 0) {
        return decoded;
    }
    const std::size_t pixels = std::size_t{width} * height;
    std::vector<std::uint16_t> samples(channels * pixels);
    if (FAILED(frame->CopyPixels(nullptr, 2 * channels * width,
                                 static_cast<UINT>(2 * samples.size()),
                                 reinterpret_cast<BYTE*>(samples.data())))) {
        return std::nullopt;
    }
    Picture& picture = decoded.picture;
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    for (std::size_t i = 0; i < pixels; ++i) {
        for (UINT c = 0; c < 3; ++c) {
            picture.rgb16.push_back(samples[channels * i + (channels == 1 ? 0 : c)]);
        }
        if (channels == 4) {
            picture.alpha16.push_back(samples[4 * i + 3]);
        }
    }
    picture.Fill8From16();
    return decoded;
}

// The formulas make_pictures.py writes its 16-bit pictures by.
Picture Formula16(int channels) {
    Picture picture;
    picture.width = 61;
    picture.height = 47;
    for (std::uint32_t y = 0; y < 47; ++y) {
        for (std::uint32_t x = 0; x < 61; ++x) {
            const auto sample = [&](std::uint32_t c) {
                return static_cast<std::uint16_t>((x * 1103 + y * 419 + c * 21011) * 37 % 65536);
            };
            for (std::uint32_t c = 0; c < 3; ++c) {
                picture.rgb16.push_back(sample(channels == 1 ? 1 : c));
            }
            if (channels == 4) {
                picture.alpha16.push_back(static_cast<std::uint16_t>((x * 2053 + y * 997) % 65536));
            }
        }
    }
    picture.Fill8From16();
    return picture;
}

// ---- what filterhost should give ------------------------------------------------------------

// The alpha plane as the host warps it.
Bytes RippledAlpha(const Picture& shape, const Bytes& alpha) {
    return Rippled(Picture{shape.width, shape.height, shape.rgb, alpha}).alpha;
}

// The rippled input, composited over white when the output holds no alpha.
Decoded Expected(const Decoded& input, bool output_holds_alpha) {
    Decoded expected;
    expected.picture = Rippled(input.picture);
    if (input.alpha.empty()) {
        return expected;
    }
    const Bytes alpha = RippledAlpha(input.picture, input.alpha);
    if (output_holds_alpha) {
        expected.alpha = alpha;
        return expected;
    }
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            std::uint8_t& v = expected.picture.rgb[3 * i + c];
            v = static_cast<std::uint8_t>((v * alpha[i] + 255u * (255u - alpha[i]) + 127u) / 255u);
        }
    }
    return expected;
}

// Exact, or within `tolerance` per channel with a mean error below `mean`; otherwise the first
// pixel beyond it and both values.
::testing::AssertionResult Matches(const Decoded& expected, const Decoded& actual,
                                   int tolerance = 0, double mean = 0) {
    if (actual.picture.width != expected.picture.width ||
        actual.picture.height != expected.picture.height) {
        return ::testing::AssertionFailure()
               << "size: expected " << expected.picture.width << " x " << expected.picture.height
               << ", got " << actual.picture.width << " x " << actual.picture.height;
    }
    if (expected.alpha.empty() != actual.alpha.empty()) {
        return ::testing::AssertionFailure()
               << "alpha: expected " << (expected.alpha.empty() ? "none" : "a plane") << ", got "
               << (actual.alpha.empty() ? "none" : "a plane");
    }
    const std::int32_t width = expected.picture.width;
    double total = 0;
    for (std::size_t i = 0; i < expected.picture.rgb.size(); ++i) {
        const int difference = std::abs(expected.picture.rgb[i] - actual.picture.rgb[i]);
        total += difference;
        if (difference > tolerance) {
            const std::size_t pixel = i / 3;
            return ::testing::AssertionFailure()
                   << "pixel (" << pixel % width << ", " << pixel / width << ") channel " << i % 3
                   << ": expected " << int(expected.picture.rgb[i]) << ", got "
                   << int(actual.picture.rgb[i]);
        }
    }
    for (std::size_t i = 0; i < expected.alpha.size(); ++i) {
        if (std::abs(expected.alpha[i] - actual.alpha[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "alpha at (" << i % width << ", " << i / width << "): expected "
                   << int(expected.alpha[i]) << ", got " << int(actual.alpha[i]);
        }
    }
    const double mean_error = total / static_cast<double>(expected.picture.rgb.size());
    if (mean_error > mean) {
        return ::testing::AssertionFailure() << "mean error " << mean_error << ", at most " << mean;
    }
    return ::testing::AssertionSuccess();
}

// A JPEG output is compared with the expected picture through the same encoder at the same
// quality: only the encoder's own rounding may differ. (The ripple's sharp folds make JPEG's
// error against the picture itself large: at quality 90, a mean of 10 to 20 per channel.)
constexpr int kJpegTolerance = 2;
constexpr double kJpegMeanError = 0.1;

// `decoded` through WIC's JPEG encoder at filterhost's default quality, written to `path`.
bool WriteJpegInTest(const Decoded& decoded, bool grey, const fs::path& path) {
    Released<IWICImagingFactory> factory;
    Released<IWICStream> stream;
    Released<IWICBitmapEncoder> encoder;
    Released<IWICBitmapFrameEncode> frame;
    Released<IPropertyBag2> settings;
    const Picture& picture = decoded.picture;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.pointer))) ||
        FAILED(factory->CreateStream(&stream.pointer)) ||
        FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder.pointer)) ||
        FAILED(encoder->Initialize(stream.pointer, WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame.pointer, &settings.pointer))) {
        return false;
    }
    wchar_t name[] = L"ImageQuality";
    PROPBAG2 option{};
    option.pstrName = name;
    VARIANT quality{};
    quality.vt = VT_R4;
    quality.fltVal = 0.9f;
    WICPixelFormatGUID format = grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    const UINT channels = grey ? 1 : 3;
    Bytes pixels(channels * picture.rgb.size() / 3);
    for (std::size_t i = 0; i < picture.rgb.size() / 3; ++i) {
        if (grey) {
            pixels[i] = picture.rgb[3 * i];
        } else {
            pixels[3 * i] = picture.rgb[3 * i + 2];
            pixels[3 * i + 1] = picture.rgb[3 * i + 1];
            pixels[3 * i + 2] = picture.rgb[3 * i];
        }
    }
    const UINT stride = channels * static_cast<UINT>(picture.width);
    return SUCCEEDED(settings->Write(1, &option, &quality)) &&
           SUCCEEDED(frame->Initialize(settings.pointer)) &&
           SUCCEEDED(frame->SetSize(static_cast<UINT>(picture.width),
                                    static_cast<UINT>(picture.height))) &&
           SUCCEEDED(frame->SetPixelFormat(&format)) &&
           SUCCEEDED(frame->WritePixels(static_cast<UINT>(picture.height), stride,
                                        static_cast<UINT>(pixels.size()), pixels.data())) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

// The pictures' formulas, as make_pictures.py writes them.
Decoded RgbaFormula() {
    Decoded decoded;
    decoded.picture = IndexPicture(61, 47);
    for (std::int32_t y = 0; y < 47; ++y) {
        for (std::int32_t x = 0; x < 61; ++x) {
            decoded.alpha.push_back(static_cast<std::uint8_t>((7 * x + 5 * y) % 256));
        }
    }
    return decoded;
}

class Formats : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// ---- the cases ----------------------------------------------------------------------------

struct FormatCase {
    const char* input;   // in kPictures
    const char* output;  // its name decides the format
    bool exact;          // else within the JPEG tolerance
    bool grey;           // the output is stored as grey
};

TEST_F(Formats, EachFormatInAndOut) {
    // The input as PIL wrote it is what WIC reads, so the chain below starts from known pixels.
    const std::optional<Decoded> rgba = DecodeFile(kPictures / "rgba.png");
    ASSERT_TRUE(rgba);
    EXPECT_TRUE(Matches(RgbaFormula(), *rgba));

    const FormatCase cases[] = {
        {"rgba.png", "out.png", true, false}, {"rgba.png", "out.tif", true, false},
        {"rgba.png", "out.bmp", true, false}, {"rgba.png", "out.jpg", false, false},
        {"rgb.png", "out.png", true, false},  {"rgb.png", "out.jpeg", false, false},
        {"grey.png", "out.png", true, true},  {"grey.png", "out.tif", true, true},
        {"grey.png", "out.jpg", false, true}, {"rgba.tif", "out.png", true, false},
        {"grey.tif", "out.tif", true, true},  {"palette.gif", "out.png", true, false},
        {"rgb.jpg", "out.png", true, false},  {"rgb.jpg", "out.jpg", false, false},
        {"grey.jpg", "out.png", true, true},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        const fs::path folder =
            FreshFolder(fs::path("formats") / (std::string(c.input) + "_" + c.output));
        fs::copy_file(kPictures / c.input, folder / c.input);
        const RunResult result = RunProgram(Filterhost(), {c.input, c.output}, folder);
        ASSERT_EQ(result.exit_code, 0u) << result;
        EXPECT_EQ(result.err, "");
        const std::optional<Decoded> input = DecodeFile(folder / c.input);
        const std::optional<Decoded> output = DecodeFile(folder / c.output);
        ASSERT_TRUE(input && output);
        const std::string extension = fs::path(c.output).extension().string();
        const Decoded expected = Expected(*input, !extension.starts_with(".jp"));
        if (c.exact) {
            EXPECT_TRUE(Matches(expected, *output));
        } else {
            const fs::path reference = folder.native() + L".reference.jpg";
            ASSERT_TRUE(WriteJpegInTest(expected, c.grey, reference));
            const std::optional<Decoded> encoded = DecodeFile(reference);
            ASSERT_TRUE(encoded);
            EXPECT_TRUE(Matches(*encoded, *output, kJpegTolerance, kJpegMeanError));
        }
        if (extension != ".bmp") {
            EXPECT_EQ(IsEqualGUID(output->pixel_format, GUID_WICPixelFormat8bppGray) != 0, c.grey)
                << "grey stored as grey";
        }
        std::vector<std::string> names = {c.input, c.output};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(Joined(Names(folder)), Joined(names));
    }
}

// 16-bit PNG and TIFF stay 16-bit through WIC's 48- and 64-bit formats and 16-bit grey, equal to
// the 16-bit warp; into a format of 8 bits, or through an encoder that does not keep 16, they
// are rounded to the nearest 8-bit values, with a note.
struct DeepCase {
    const char* input;
    const char* output;
    int channels;  // of the input's formula, and of the output's pixel format
};

struct DeepRun {
    Picture input;  // as WIC reads it, which the formula checks first
    RunResult result;
    fs::path output;
};

DeepRun RunDeepCase(const DeepCase& c) {
    const fs::path folder =
        FreshFolder(fs::path("sixteen") / (std::string(c.input) + "_" + c.output));
    fs::copy_file(kPictures / c.input, folder / c.input);
    DeepRun run;
    if (const std::optional<Decoded16> input = DecodeFile16(folder / c.input)) {
        run.input = input->picture;
    }
    EXPECT_TRUE(SamePicture(Formula16(c.channels), run.input)) << "reading " << c.input;
    run.result = RunProgram(Filterhost(), {c.input, c.output}, folder);
    run.output = folder / c.output;
    return run;
}

void ExpectKept(const DeepCase& c) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    const DeepRun run = RunDeepCase(c);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result;
    EXPECT_EQ(run.result.err, "");
    const std::optional<Decoded16> output = DecodeFile16(run.output);
    ASSERT_TRUE(output);
    // Wine's TIFF encoder takes no 16-bit grey; the host gives it 16-bit RGB instead.
    const bool grey_as_rgb =
        c.channels == 1 && RunningUnderWine() && run.output.extension() == ".tif";
    const int channels = grey_as_rgb ? 3 : c.channels;
    const GUID expected_format = channels == 1   ? GUID_WICPixelFormat16bppGray
                                 : channels == 3 ? GUID_WICPixelFormat48bppRGB
                                                 : GUID_WICPixelFormat64bppRGBA;
    EXPECT_TRUE(IsEqualGUID(output->pixel_format, expected_format))
        << "the output's pixel format is not " << channels << " channels of 16 bits";
    EXPECT_TRUE(SamePicture(Rippled(run.input), output->picture));
}

void ExpectRounded(const DeepCase& c, const std::string& note) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    const DeepRun run = RunDeepCase(c);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result;
    EXPECT_EQ(run.result.err, "filterhost: " + std::string(c.output) + ": " + note +
                                  " 8 bits a sample; rounded the 16-bit samples to 8 bits\n");
    const Picture expected = Rippled(run.input);
    Decoded rounded;
    rounded.picture = Picture(expected.width, expected.height, expected.rgb);
    rounded.alpha = expected.alpha;
    const std::optional<Decoded> output = DecodeFile(run.output);
    ASSERT_TRUE(output);
    EXPECT_TRUE(Matches(rounded, *output));
}

TEST_F(Formats, SixteenBitsKeptInTiff) {
    const DeepCase cases[] = {
        {"rgb16.tif", "out.tif", 3},  {"rgba16.tif", "out.tif", 4}, {"grey16.tif", "out.tif", 1},
        {"rgba16.png", "out.tif", 4}, {"grey16.png", "out.tif", 1},
    };
    for (const DeepCase& c : cases) {
        ExpectKept(c);
    }
}

TEST_F(Formats, SixteenBitsKeptInPng) {
    const DeepCase cases[] = {
        {"rgb16.png", "out.png", 3},
        {"rgba16.png", "out.png", 4},
        {"grey16.png", "out.png", 1},
        {"rgba16.tif", "out.png", 4},
    };
    if (RunningUnderWine() && !filterhost::FormatHolds16Bits(filterhost::kPngFormat)) {
        // What the host does instead, then the reason the case is not passed.
        ExpectRounded(cases[1], "the system's PNG encoder keeps");
        GTEST_SKIP() << "Wine's PNG encoder writes 16-bit samples without turning them into the "
                        "file's byte order, so filterhost rounds them to 8 bits there (checked)";
    }
    for (const DeepCase& c : cases) {
        ExpectKept(c);
    }
}

TEST_F(Formats, SixteenBitsRoundedWhereEightAreHeld) {
    ExpectRounded({"rgba16.png", "out.bmp", 4}, "BMP holds");
}

TEST_F(Formats, QualityChoosesTheJpegSize) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine's JPEG encoder takes the ImageQuality option but does not use it";
    }
    std::uintmax_t sizes[2] = {};
    const char* qualities[] = {"20", "95"};
    for (int i = 0; i < 2; ++i) {
        const fs::path folder = FreshFolder(fs::path("quality") / qualities[i]);
        fs::copy_file(kPictures / "rgb.png", folder / "in.png");
        const RunResult result =
            RunProgram(Filterhost(), {"--quality", qualities[i], "in.png", "out.jpg"}, folder);
        ASSERT_EQ(result.exit_code, 0u) << result;
        sizes[i] = fs::file_size(folder / "out.jpg");
    }
    EXPECT_LT(sizes[0], sizes[1] * 3 / 4)
        << "quality 20: " << sizes[0] << " bytes, 95: " << sizes[1];
}

// One `filterhost: FILE: reason` line, exit 1, and nothing written.
TEST_F(Formats, RefusalsWriteNothing) {
    struct Refusal {
        const char* name;
        const char* input;
        std::vector<std::string> options;
        const char* output;
        std::string message;     // how stderr starts
        unsigned exit_code = 1;  // 2 for what is refused before anything runs
    };
    const Refusal refusals[] = {
        {"damaged PNG", "damaged.png", {}, "out.png", "filterhost: damaged.png: cannot read PNG: "},
        {"damaged JPEG",
         "damaged.jpg",
         {},
         "out.png",
         "filterhost: damaged.jpg: cannot read JPEG: "},
        {"over --max-pixels",
         "rgba.png",
         {"--max-pixels", "2000"},
         "out.png",
         "filterhost: rgba.png: "},
        {"GIF output", "rgb.png", {}, "out.gif", "filterhost: out.gif: ", 2},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        const fs::path folder = FreshFolder(fs::path("refused") / c.input);
        fs::copy_file(kPictures / c.input, folder / c.input);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(c.input);
        arguments.push_back(c.output);
        const RunResult result = RunProgram(Filterhost(), arguments, folder);
        EXPECT_EQ(result.exit_code, c.exit_code) << result;
        EXPECT_TRUE(result.err.starts_with(c.message)) << "expected " << c.message << "\n"
                                                       << result;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
        EXPECT_EQ(Joined(Names(folder)), Joined({c.input}));
    }
}

// WebP, HEIF and JPEG XL only where the system has a codec for them (Windows installs them as
// extensions), and where not, one line naming the codec and where to get it, reading and
// writing, with nothing written. A format this build's table has no row for is skipped.
struct ExtensionCodec {
    const char* name;     // --format's
    const char* input;    // its name decides nothing: the content does
    Bytes content;        // empty: `input` from kPictures
    const char* output;   // written from rgb.png
    std::string missing;  // what follows "cannot read X: "
};

// The file type box alone: enough for the signature, and for a decoder to refuse.
Bytes FileTypeBox(const char* brand) {
    Bytes box = {0, 0, 0, 24, 'f', 't', 'y', 'p'};
    box.insert(box.end(), brand, brand + 4);
    box.insert(box.end(), {0, 0, 0, 0, 'm', 'i', 'f', '1'});
    box.insert(box.end(), brand, brand + 4);
    return box;
}

class MissingCodec : public Formats, public ::testing::WithParamInterface<ExtensionCodec> {};

TEST_P(MissingCodec, NamedInOneLine) {
    const ExtensionCodec& c = GetParam();
    const filterhost::FormatInfo* const format = filterhost::FormatFromName(c.name);
    if (!format) {
        GTEST_SKIP() << "this build's format table has no " << c.name << " row";
    }
    const filterhost::FormatInfo& row = *format;
    if (row.decode != nullptr || filterhost::FormatReadable(*format)) {
        GTEST_SKIP() << "this build reads " << row.name << " (its own codec, or the system's)";
    }
    const fs::path folder = FreshFolder(fs::path("missing_codec") / c.name);
    if (c.content.empty()) {
        fs::copy_file(kPictures / c.input, folder / c.input);
    } else {
        WriteFile(folder / c.input, c.content);
    }
    fs::copy_file(kPictures / "rgb.png", folder / "rgb.png");

    const RunResult read = RunProgram(Filterhost(), {c.input, "out.png"}, folder);
    EXPECT_EQ(read.exit_code, 1u) << read;
    EXPECT_EQ(read.err, "filterhost: " + std::string(c.input) + ": cannot read " + row.name + ": " +
                            c.missing + "\n");
    if (row.written && row.encode == nullptr && !filterhost::FormatWritable(*format)) {
        const RunResult write = RunProgram(Filterhost(), {"rgb.png", c.output}, folder);
        EXPECT_EQ(write.exit_code, 2u) << write;
        EXPECT_EQ(write.err, "filterhost: " + std::string(c.output) + ": cannot write " + row.name +
                                 ": " + c.missing + "\n");
    }
    std::vector<std::string> names = {c.input, "rgb.png"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Joined(Names(folder)), Joined(names));
}

const std::string kNoHeif = "this Windows has no HEIF codec (install the HEIF Image Extensions)";

INSTANTIATE_TEST_SUITE_P(
    Formats, MissingCodec,
    ::testing::Values(
        ExtensionCodec{"webp",
                       "rgb.webp",
                       {},
                       "out.webp",
                       "this Windows has no WebP codec (install the WebP Image Extensions)"},
        ExtensionCodec{"heic", "in.heic", FileTypeBox("heic"), "out.heic", kNoHeif},
        ExtensionCodec{"avif", "in.avif", FileTypeBox("avif"), "out.avif", kNoHeif},
        ExtensionCodec{"jxl",
                       "in.jxl",
                       {0, 0, 0, 12, 'J', 'X', 'L', ' ', '\r', '\n', 0x87, '\n'},
                       "out.jxl",
                       "this Windows has no JPEG XL codec (install the JPEG XL Image Extension)"}),
    [](const ::testing::TestParamInfo<ExtensionCodec>& info) {
        return std::string(info.param.name);
    });

// JPEG 2000 has no WIC codec to install: refused as a format this build has no codec for.
TEST_F(Formats, JpegTwoThousandIsNotBuiltIn) {
    const filterhost::FormatInfo* const format = filterhost::FormatFromName("jp2");
    if (!format) {
        GTEST_SKIP() << "this build's format table has no jp2 row";
    }
    if (filterhost::FormatReadable(*format)) {
        GTEST_SKIP() << "this build reads JPEG 2000";
    }
    const fs::path folder = FreshFolder("jpeg2000");
    WriteFile(folder / "in.jp2", {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'});
    fs::copy_file(kPictures / "rgb.png", folder / "rgb.png");
    const RunResult read = RunProgram(Filterhost(), {"in.jp2", "out.png"}, folder);
    EXPECT_EQ(read.exit_code, 1u) << read;
    EXPECT_EQ(read.err,
              "filterhost: in.jp2: JPEG 2000 support is not built into this filterhost\n");
    const RunResult write = RunProgram(Filterhost(), {"rgb.png", "out.jp2"}, folder);
    EXPECT_EQ(write.exit_code, 2u) << write;
    EXPECT_EQ(write.err,
              "filterhost: out.jp2: JPEG 2000 output is not built into this filterhost\n");
    EXPECT_EQ(Joined(Names(folder)), Joined({"in.jp2", "rgb.png"}));
}

// --help offers for --format only the formats this Windows writes, each of which "Formats in
// this build" lists as written; --quality reaches JPEG alone, the one WIC encoder with a
// quality, and --lossless no format.
TEST_F(Formats, HelpOffersWhatTheSystemWrites) {
    const RunResult help = RunProgram(Filterhost(), {"--help"}, FreshFolder("help"));
    ASSERT_EQ(help.exit_code, 0u) << help;
    std::string flat;
    for (const char c : help.out) {
        const bool space = c == '\n' || c == '\r' || c == ' ';
        if (!space || (!flat.empty() && flat.back() != ' ')) {
            flat += space ? ' ' : c;
        }
    }
    const auto between = [&](const std::string& before, const std::string& after) {
        const std::size_t start = flat.find(before);
        if (start == std::string::npos) {
            return "(no '" + before + "')";
        }
        const std::size_t from = start + before.size();
        return flat.substr(from, flat.find(after, from) - from);
    };
    std::vector<std::string> written;
    for (const filterhost::FormatInfo* row : filterhost::Formats()) {
        if (filterhost::FormatWritable(*row)) {
            written.emplace_back(row->names[0]);
            EXPECT_NE(help.out.find(std::string("\n  ") + row->name + ": "), std::string::npos)
                << row->name << " is written but not among the formats of this build\n"
                << help.out;
            EXPECT_EQ(
                help.out.find(std::string("\n  ") + row->name + ": 8 bits a sample, read only"),
                std::string::npos)
                << row->name << " is written but listed as read only";
        }
    }
    // "png, jpeg, bmp or tiff" as words.
    const std::string list = between("needed when OUTPUT is -: ", " (default:");
    std::vector<std::string> offered;
    std::string word;
    for (const char c : list + " ") {
        if (c != ' ' && c != ',') {
            word += c;
        } else if (!word.empty()) {
            if (word != "or") {
                offered.push_back(word);
            }
            word.clear();
        }
    }
    EXPECT_EQ(Joined(offered), Joined(written)) << "offered for --format, then written";
    for (const char* unwritten : {"webp", "heic", "avif", "jxl", "jp2"}) {
        if (std::find(written.begin(), written.end(), unwritten) == written.end()) {
            EXPECT_EQ(std::find(offered.begin(), offered.end(), unwritten), offered.end())
                << unwritten << " is offered but not written";
        }
    }
    EXPECT_EQ(between("1 to 100, into ", " (default: 90)"), "JPEG");
    EXPECT_EQ(between("write losslessly into ", " --"), "no format of this build");
}

// Names outside the ANSI code page, as UTF-16 reaches wmain, for the input, the output, the
// folder of the program and module, and a message.
TEST_F(Formats, UnicodeNamesInAndOut) {
    const std::wstring photo = L"\u5199\u771f.jpg";   // 写真.jpg
    const std::wstring output = L"\u51fa\u529b.png";  // 出力.png
    const fs::path folder = FreshFolder(L"\u5199\u771f_\u0444\u043e\u0442\u043e");
    fs::copy_file(kPictures / "rgb.jpg", folder / photo);
    fs::copy_file(Filterhost(), folder / "filterhost.exe");
    fs::copy_file(Filterhost().parent_path() / "ripple.dll",
                  folder / L"\u0440\u044f\u0431\u044c.dll");

    struct Run {
        const char* name;
        fs::path program;
        std::vector<std::wstring> arguments;
    };
    const fs::path module = folder / L"\u0440\u044f\u0431\u044c.dll";
    const Run runs[] = {
        {"relative names", Filterhost(), {L"--module", module.native(), photo, output}},
        {"absolute names, the program in that folder",
         folder / "filterhost.exe",
         {L"--module", module.native(), (folder / photo).native(), (folder / output).native()}},
    };
    const std::optional<Decoded> input = DecodeFile(folder / photo);
    ASSERT_TRUE(input);
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        fs::remove(folder / output);
        const RunResult result = RunProgramWide(run.program, run.arguments, folder);
        ASSERT_EQ(result.exit_code, 0u) << result;
        const std::optional<Decoded> written = DecodeFile(folder / output);
        ASSERT_TRUE(written);
        EXPECT_TRUE(Matches(Expected(*input, true), *written));
    }
    std::vector<std::string> names = {"filterhost.exe", filterhost::NativeFromPath(photo),
                                      filterhost::NativeFromPath(output),
                                      filterhost::NativeFromPath(L"\u0440\u044f\u0431\u044c.dll")};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Joined(Names(folder)), Joined(names));

    // The name comes back in UTF-8, whatever the code page.
    const RunResult missing =
        RunProgramWide(Filterhost(), {L"\u7121\u3044.png", output}, folder);  // 無い.png
    EXPECT_EQ(missing.exit_code, 1u) << missing;
    EXPECT_TRUE(missing.err.starts_with("filterhost: \xe7\x84\xa1\xe3\x81\x84.png: cannot open: "))
        << missing;
}

// What WIC keeps of the metadata under every Windows: a TIFF's orientation turns the picture
// upright, and its resolution reaches the output.
TEST_F(Formats, TiffOrientationAndResolution) {
    const fs::path folder = FreshFolder("tiff_metadata");
    fs::copy_file(kPictures / "turned.tif", folder / "in.tif");
    const RunResult result = RunProgram(Filterhost(), {"in.tif", "out.png"}, folder);
    ASSERT_EQ(result.exit_code, 0u) << result;
    const std::optional<Decoded> written = DecodeFile(folder / "out.png");
    ASSERT_TRUE(written);
    // Orientation 6: the stored 61 x 47 is shown 47 x 61.
    EXPECT_EQ(written->picture.width, 47);
    EXPECT_EQ(written->picture.height, 61);
    EXPECT_NEAR(written->dpi_x, 300, 0.01);
    EXPECT_NEAR(written->dpi_y, 300, 0.01);
}

}  // namespace
