/*
 * Supplies the tests with known pictures, files in many variants of the formats, and the pixels a
 * reader should make of them. A Picture goes through ToImage and Encode to use the program's own
 * codec, or through WritePng, WriteJpeg and WriteBmp, which produce files without it. ExpectedPng
 * and ExpectedBmp take the same picture and kind as their writers and repeat the same choices, so
 * a change to one side needs its match on the other. RunFilterhost starts the program and collects
 * its exit status and output. Many helpers record a GoogleTest failure and still return, so the
 * calling test goes on.
 */
#include "host_test_support.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "apply_scalar.h"
#include "image_codec.h"
#include "test_image.h"

// POSIX leaves this declaration to the program. RunFilterhost passes it on so that the child gets
// the environment of the tests.
extern char** environ;

namespace filterhost::test {

namespace {

// An empty TMPDIR counts as unset, because joining a name to an empty path would put the temporary
// files in the current directory.
std::filesystem::path TempRoot() {
    const char* root = std::getenv("TMPDIR");
    return root != nullptr && *root != '\0' ? root : "/tmp";
}

// A file that cannot be opened gives an empty string, since the stream iterator is then at its end
// from the start.
std::string ReadAndRemove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return text;
}

// mkstemp replaces the X's in place and creates the file, so runs at the same time get different
// names. The descriptor is closed and the name kept because the child opens the file by path, and
// without O_CREAT, so the file has to exist by then.
std::string CaptureFile() {
    std::string name = (TempRoot() / "filterhost-capture-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
        close(fd);
    }
    return name;
}

}  // namespace

// mkdtemp writes the chosen name into the string's own buffer, which is why path_ is set from name
// after the call and not before.
TempDir::TempDir() {
    std::string name = (TempRoot() / "filterhost-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << name;
    }
    path_ = name;
}

// With the error_code overload a failed removal is not thrown as a filesystem error; an exception
// leaving a destructor would end the process.
TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

// Gives the names directly inside the directory, without their path and without going into
// subdirectories. A directory is walked in no fixed order, so they are sorted to let tests compare
// against a written list.
std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Puts the status and both output streams in one text, so a failed check that prints the result
// also shows what the program said.
std::ostream& operator<<(std::ostream& os, const RunResult& result) {
    os << "exit " << result.exit_code;
    if (result.signal != 0) {
        os << " (signal " << result.signal << ")";
    }
    return os << "\n--- stdout ---\n" << result.out << "--- stderr ---\n" << result.err;
}

// Runs the program to its end and returns what it printed. Output goes to files instead of pipes:
// a child that fills a pipe would block while the parent sits in waitpid.
RunResult RunFilterhost(const std::vector<std::string>& arguments) {
    const std::string program = FilterhostPath();
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change or go away until posix_spawn
    // has returned. The null added after the loop ends the list for the child.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const std::string out_path = CaptureFile();
    const std::string err_path = CaptureFile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input gives end of file at once, so the program cannot hang waiting for a
    // terminal. Descriptors 1 and 2 go to the two capture files, which keeps the streams apart.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    RunResult result;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, so strerror takes the
    // returned value. No child exists in that case, and the result keeps its initial status.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
    } else {
        int status = 0;
        waitpid(pid, &status, 0);
        // WEXITSTATUS means something only after a normal exit. When a signal ended the child,
        // exit_code therefore keeps its initial value and signal says which one it was.
        if (WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    // Comes after waitpid, when the child can write no more. It also runs after a failed start, so
    // the capture files are removed either way.
    result.out = ReadAndRemove(out_path);
    result.err = ReadAndRemove(err_path);
    return result;
}

// The macros behind these paths come from the build and must be string literals; the module path
// below joins them around the name.
std::string FilterhostPath() { return FILTERHOST_PATH; }
std::string RippleModulePath() { return RIPPLE_MODULE_PATH; }
std::string FakeModulePath(const std::string& name) {
    return std::string(FAKE_MODULE_DIR) + "/fake_module_" + name + FAKE_MODULE_SUFFIX;
}

// A missing file gives empty bytes and no failure here, so it shows up in whatever the caller does
// with them.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

// Copies row by row through the image's accessors and takes 3 * width bytes of each, so the
// Picture is tightly packed however the image spaces its rows. Without an alpha plane the alpha
// vector stays empty, and that is how a Picture says it is opaque.
Picture FromImage(const Image& image) {
    Picture picture;
    picture.width = image.width();
    picture.height = image.height();
    const std::size_t row = 3 * static_cast<std::size_t>(image.width());
    for (std::int32_t y = 0; y < image.height(); ++y) {
        picture.rgb.insert(picture.rgb.end(), image.Row(y), image.Row(y) + row);
        if (image.has_alpha()) {
            picture.alpha.insert(picture.alpha.end(), image.AlphaRow(y),
                                 image.AlphaRow(y) + image.width());
        }
    }
    return picture;
}

// The reverse of FromImage. The picture has to fit the default ImageLimits, and its alpha, if
// present, must hold width * height bytes in row order.
Image ToImage(const Picture& picture) {
    Expected<Image> created =
        Image::Create(picture.width, picture.height, picture.has_alpha(), ImageLimits{});
    EXPECT_TRUE(created.ok());
    Image& image = *created;
    const std::size_t row = 3 * static_cast<std::size_t>(picture.width);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        std::memcpy(image.Row(y), picture.Rgb(0, y), row);
        if (picture.has_alpha()) {
            std::memcpy(image.AlphaRow(y), picture.alpha.data() + y * picture.width,
                        static_cast<std::size_t>(picture.width));
        }
    }
    // image is a reference into the Expected, so a plain return would copy the pixels; the move
    // hands them over.
    return std::move(image);
}

::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual) {
    // Size and alpha are settled first, because the loop below uses the same positions in both
    // pictures and reads actual.alpha whenever expected has a plane.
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
    for (std::int32_t y = 0; y < expected.height; ++y) {
        for (std::int32_t x = 0; x < expected.width; ++x) {
            const std::uint8_t* e = expected.Rgb(x, y);
            const std::uint8_t* a = actual.Rgb(x, y);
            if (!std::equal(e, e + 3, a)) {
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
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure()
               << "size: expected " << expected.width << " x " << expected.height << ", got "
               << actual.width << " x " << actual.height;
    }
    // The alpha of expected is not looked at, but a result with alpha is a failure, so this suits
    // opaque pictures only.
    if (actual.has_alpha()) {
        return ::testing::AssertionFailure() << "a JPEG picture came back with alpha";
    }
    // Averages over all channel samples, so a few large errors can hide among many small ones. A
    // mean equal to the limit still passes.
    double total = 0;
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

// Colours differ by channel and position, so swapped channels, shifted rows or a flipped picture
// show up. Sums over 255 wrap: red at x = 52, y = 0 is 260 and is stored as 4.
Picture PatternPicture(std::int32_t width, std::int32_t height, bool with_alpha) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    // The largest value of x + 3 * y, so alpha climbs from 0 at the top left to 255 at the bottom
    // right. For 45 x 31 it is 44 + 90 = 134, and pixel (1, 0) gets 255 / 134 = 1. The minimum of
    // 1 avoids dividing by zero for a 1 x 1 picture.
    const int span = std::max(1, (width - 1) + 3 * (height - 1));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = picture.Rgb(x, y);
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

// Smooth waves with a little noise, closer to what lossy formats are made for than the hard
// pattern above. The noise starts from a fixed seed, so the same size gives the same picture on
// each call.
Picture PhotoPicture(std::int32_t width, std::int32_t height) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    std::uint32_t noise = 12345;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = picture.Rgb(x, y);
            const double u = x / 41.0;
            const double v = y / 57.0;
            const double level[3] = {128 + 90 * std::sin(u + 0.7 * v),
                                     120 + 80 * std::cos(v - u * 0.3),
                                     110 + 70 * std::sin(0.5 * u * v / 8 + 1)};
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                // The top four bits of the noise give 0 to 15, so the shift is between -8 and 7.
                // With these waves red stays within 30 and 225, and the clamp takes effect only if
                // the numbers above are changed.
                const int value = static_cast<int>(level[c]) + static_cast<int>(noise >> 28) - 8;
                p[c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return picture;
}

// Works out what the program should produce by running the scalar ripple on the picture, which
// gives tests an answer that does not pass through the codecs.
Picture Rippled(const Picture& picture) {
    using ripple::test::TestImage;
    const std::int32_t w = picture.width;
    const std::int32_t h = picture.height;
    // Fills a source image through sample, applies the ripple and returns the result. Colours and
    // alpha both go through here, so they are treated alike.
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
        // The ripple works on colour pixels, so alpha is sent through as a grey picture with the
        // value in three channels, and the first is read back. It runs separately from the
        // colours, so neither affects the other.
        const TestImage alpha = run([&](std::int32_t x, std::int32_t y, std::uint8_t* to) {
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

// A decoding failure is recorded and an empty Picture returned, so a comparison that follows fails
// on size instead of reading a missing image.
Picture Decode(const Bytes& bytes) {
    Expected<DecodedPicture> picture = DecodeImage(bytes.data(), bytes.size(), ImageLimits{});
    if (!picture) {
        ADD_FAILURE() << "decoding failed: " << picture.reason();
        return {};
    }
    return FromImage(picture->image);
}

Picture DecodeFile(const std::string& path) { return Decode(ReadFile(path)); }

// Encodes with the program's own codec, without metadata and with default options apart from
// quality.
Bytes Encode(const Picture& picture, ImageFormat format, int quality) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    const Image image = ToImage(picture);
    EncodeOptions options;
    options.quality = quality;
    const Status status = EncodeImage(image, Metadata{}, format, options, file);
    EXPECT_TRUE(status.ok()) << status.reason();
    // The length is the position at which EncodeImage leaves the file, so the encoder must finish
    // at the end of its output. The rewind is needed before reading back what was written.
    Bytes bytes(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// ---- PNG ------------------------------------------------------------------------------------

namespace {

// Everything one PNG needs, gathered outside RunPngWrite so that a longjmp there skips no
// destructors. WritePng fills it by position, so the order of the fields matters.
struct PngWriteJob {
    std::int32_t width;
    std::int32_t height;
    int colour_type;
    int bit_depth;
    bool interlaced;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    bool colour_key = false;
    png_color_16 key{};
    // Rows already packed at the file's bit depth, top to bottom, also when the file is
    // interlaced.
    std::vector<Bytes> rows;
    Bytes out;
};

// libpng calls this with each piece of the file in order; the job comes back through the pointer
// given to png_set_write_fn.
void AppendPng(png_structp png, png_bytep data, size_t length) {
    auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
    job->out.insert(job->out.end(), data, data + length);
}

// Holds no object with a destructor: libpng longjmps back here on error.
bool RunPngWrite(PngWriteJob& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 the first time and non-zero when libpng reports an error. png and info are
    // not reassigned in between, so their values are still good here and can be freed.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &job, AppendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.width),
                 static_cast<png_uint_32>(job.height), job.bit_depth, job.colour_type,
                 job.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!job.palette.empty()) {
        png_set_PLTE(png, info, job.palette.data(), static_cast<int>(job.palette.size()));
    }
    if (!job.palette_alpha.empty()) {
        png_set_tRNS(png, info, job.palette_alpha.data(),
                     static_cast<int>(job.palette_alpha.size()), nullptr);
    } else if (job.colour_key) {
        png_set_tRNS(png, info, nullptr, 0, &job.key);
    }
    png_write_info(png, info);
    // Adam7 needs seven passes. Each pass is given all the rows in full, and libpng picks out the
    // pixels that belong to it.
    const int passes = job.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (Bytes& row : job.rows) {
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Packs samples of `depth` bits (each < 2^depth) into a row, most significant bits first.
void PutSample(Bytes& row, std::size_t index, int depth, unsigned value) {
    // PNG stores 16-bit samples with the high byte first.
    if (depth == 16) {
        row[2 * index] = static_cast<std::uint8_t>(value >> 8);
        row[2 * index + 1] = static_cast<std::uint8_t>(value);
    } else if (depth == 8) {
        row[index] = static_cast<std::uint8_t>(value);
    } else {
        const std::size_t bit = index * depth;
        // Samples are ORed in, so the row must start as zeros and each place be written once. At
        // depth 2, index 1 starts at bit 2 and is shifted left by 8 - 2 - 2 = 4, which puts it in
        // bits 5 and 4.
        row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - bit % 8));
    }
}

// Scales an 8-bit value to the file's depth. Multiplying by 257 repeats the byte, so 0xAB becomes
// 0xABAB and 255 becomes 65535; below 8 bits the top bits are kept, so 200 at depth 4 becomes 12.
unsigned Reduce(std::uint8_t value, int depth) {
    return depth == 16 ? value * 257u : depth == 8 ? value : unsigned(value) >> (8 - depth);
}
// The way back from Reduce, exact for 8 and 16 bits. Lower depths spread over 0 to 255 by a whole
// factor of 255, 85 or 17, so nothing is rounded: 12 at depth 4 becomes 204, which is what 200
// turns into after the round trip.
std::uint8_t Expand(unsigned sample, int depth) {
    return depth >= 8 ? static_cast<std::uint8_t>(depth == 16 ? sample / 257 : sample)
                      : static_cast<std::uint8_t>(sample * 255 / ((1u << depth) - 1));
}

// The distinct colours of a picture, in the order they first appear.
std::vector<std::array<std::uint8_t, 3>> Colours(
    const Picture& picture, std::map<std::array<std::uint8_t, 3>, int>& index) {
    std::vector<std::array<std::uint8_t, 3>> colours;
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        const std::array<std::uint8_t, 3> c = {picture.rgb[i], picture.rgb[i + 1],
                                               picture.rgb[i + 2]};
        // emplace inserts only a colour not seen before, with its place in the list as the value.
        // The map must be empty on entry, as a colour already in it would be left out of the
        // returned list.
        if (index.emplace(c, static_cast<int>(colours.size())).second) {
            colours.push_back(c);
        }
    }
    return colours;
}

// Palette entries 0 and 1 are clear and half clear in a palette file with tRNS.
constexpr std::uint8_t kPaletteAlpha[2] = {0, 128};

}  // namespace

Picture PalettePicture(std::int32_t width, std::int32_t height, int colours) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Blocks three pixels wide and two high, with numbers from 0 to colours - 1, so
            // colours must be positive. Pixel (4, 3) gives (1 + 1) % colours, which is 2 when
            // there are more than two.
            const int c = (x / 3 + y / 2) % colours;
            std::uint8_t* p = picture.Rgb(x, y);
            // 37 is odd, so red alone differs for all of the first 256 numbers even after
            // wrapping. The picture therefore has no more than the asked number of colours, and
            // exactly that many once it is large enough to show them all.
            p[0] = static_cast<std::uint8_t>(c * 37 + 11);
            p[1] = static_cast<std::uint8_t>(255 - c * 23);
            p[2] = static_cast<std::uint8_t>(c * 91);
        }
    }
    return picture;
}

// Writes the picture with libpng in the colour type, depth and interlacing asked for. Its pixels
// lose whatever the kind cannot hold, and ExpectedPng says what should be left.
Bytes WritePng(const Picture& picture, const PngKind& kind) {
    PngWriteJob job{picture.width,
                    picture.height,
                    kind.colour_type,
                    kind.bit_depth,
                    kind.interlaced,
                    {},
                    {},
                    false,
                    {},
                    {},
                    {}};
    const bool grey = (kind.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool palette = kind.colour_type == PNG_COLOR_TYPE_PALETTE;
    const bool alpha = (kind.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    // Samples per pixel: 1 for palette or grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA.
    const int channels = palette ? 1 : (grey ? 1 : 3) + (alpha ? 1 : 0);
    std::map<std::array<std::uint8_t, 3>, int> index;
    if (palette) {
        for (const auto& c : Colours(picture, index)) {
            job.palette.push_back({c[0], c[1], c[2]});
        }
        EXPECT_LE(job.palette.size(), 1u << kind.bit_depth) << "too many colours for a palette";
        if (kind.transparent_colour) {
            // Two alpha values are enough: in PNG, palette entries past the end of tRNS are
            // opaque.
            job.palette_alpha.assign(std::begin(kPaletteAlpha), std::end(kPaletteAlpha));
        }
    } else if (kind.transparent_colour) {
        job.colour_key = true;
        // The colour of the first pixel becomes the transparent one, so the picture must not be
        // empty. It is reduced to the file's depth because that is where a reader compares it;
        // grey files use gray and RGB files the other three.
        const std::uint8_t* key = picture.Rgb(0, 0);
        job.key.gray = static_cast<png_uint_16>(Reduce(key[0], kind.bit_depth));
        job.key.red = static_cast<png_uint_16>(Reduce(key[0], kind.bit_depth));
        job.key.green = static_cast<png_uint_16>(Reduce(key[1], kind.bit_depth));
        job.key.blue = static_cast<png_uint_16>(Reduce(key[2], kind.bit_depth));
    }
    // Bits rounded up to whole bytes: five 2-bit grey pixels take 10 bits, so (10 + 7) / 8 = 2
    // bytes.
    const std::size_t row_bytes =
        (static_cast<std::size_t>(picture.width) * channels * kind.bit_depth + 7) / 8;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        // Zero-filled because PutSample ORs samples narrower than a byte into place; spare bits at
        // the end of a row stay 0.
        Bytes row(row_bytes, 0);
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Rgb(x, y);
            const std::size_t at = static_cast<std::size_t>(x) * channels;
            if (palette) {
                PutSample(row, at, kind.bit_depth, index.at({p[0], p[1], p[2]}));
                continue;
            }
            // Declared outside the loop because its final value is the number of colour samples,
            // which is where the alpha sample goes: 1 for grey, 3 for RGB.
            int c = 0;
            for (; c < (grey ? 1 : 3); ++c) {
                PutSample(row, at + c, kind.bit_depth, Reduce(p[c], kind.bit_depth));
            }
            if (alpha) {
                const std::uint8_t a =
                    picture.has_alpha()
                        ? picture.alpha[static_cast<std::size_t>(y) * picture.width + x]
                        : 255;
                PutSample(row, at + c, kind.bit_depth, Reduce(a, kind.bit_depth));
            }
        }
        job.rows.push_back(std::move(row));
    }
    EXPECT_TRUE(RunPngWrite(job)) << "libpng could not write the test file";
    return job.out;
}

// Gives the 8-bit picture a reader should make of the file from WritePng, using the same
// arithmetic without going through libpng.
Picture ExpectedPng(const Picture& picture, const PngKind& kind) {
    Picture expected{picture.width, picture.height, picture.rgb, {}};
    const bool grey = (kind.colour_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool palette = kind.colour_type == PNG_COLOR_TYPE_PALETTE;
    const bool alpha = (kind.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    std::map<std::array<std::uint8_t, 3>, int> index;
    if (palette) {
        // Called for its effect on index: the same scan as in WritePng gives the same palette
        // numbers, which decide each pixel's alpha.
        Colours(picture, index);
    }
    const std::uint8_t* key = picture.Rgb(0, 0);
    const unsigned key_sample[3] = {Reduce(key[0], kind.bit_depth), Reduce(key[1], kind.bit_depth),
                                    Reduce(key[2], kind.bit_depth)};
    const bool has_alpha = alpha || kind.transparent_colour;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Rgb(x, y);
            std::uint8_t* e = expected.Rgb(x, y);
            unsigned samples[3] = {Reduce(p[0], kind.bit_depth), Reduce(p[1], kind.bit_depth),
                                   Reduce(p[2], kind.bit_depth)};
            // A grey file holds only red, so the reader gives it back in all three channels.
            if (grey) {
                samples[1] = samples[2] = samples[0];
            }
            // Palette entries are 8 bits a channel whatever the index depth, so palette colours
            // stay exactly as they were.
            if (!palette) {
                for (int c = 0; c < 3; ++c) {
                    e[c] = Expand(samples[c], kind.bit_depth);
                }
            }
            if (!has_alpha) {
                continue;
            }
            std::uint8_t a = 255;
            if (alpha) {
                a = picture.has_alpha()
                        ? picture.alpha[static_cast<std::size_t>(y) * picture.width + x]
                        : 255;
                a = Expand(Reduce(a, kind.bit_depth), kind.bit_depth);
            } else if (palette) {
                const int i = index.at({p[0], p[1], p[2]});
                a = i < 2 ? kPaletteAlpha[i] : 255;
            } else if (samples[0] == key_sample[0] &&
                       (grey || (samples[1] == key_sample[1] && samples[2] == key_sample[2]))) {
                a = 0;
            }
            expected.alpha.push_back(a);
        }
    }
    return expected;
}

// ---- JPEG -----------------------------------------------------------------------------------

Bytes WriteJpeg(const Picture& picture, const JpegKind& kind) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);  // valid input only: libjpeg's own handler will do
    // The error handler has to be in place before this call, because creating the object can
    // itself report an error.
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory with malloc and grows it as
    // needed. buffer and size are final only after jpeg_finish_compress, and the memory is then
    // ours to free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = kind.grey ? 1 : 3;
    info.in_color_space = kind.grey ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so that is set above; it also resets the other parameters, so quality
    // and progressive mode come after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kind.quality, TRUE);
    if (kind.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    // Large enough for RGB; a grey file uses only the first width bytes.
    Bytes row(3 * static_cast<std::size_t>(picture.width));
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            if (kind.grey) {
                row[x] = picture.Rgb(x, y)[0];
            } else {
                std::memcpy(&row[3 * x], picture.Rgb(x, y), 3);
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// ---- BMP ------------------------------------------------------------------------------------

namespace {

// BMP numbers are stored low byte first, whatever the host's byte order. The caller must make sure
// the field lies inside b.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The count of trailing zeros is undefined for 0, so an absent mask is handled apart. For 0x07E0
// the shift is 5 and the width below is 6.
int MaskShift(std::uint32_t mask) { return mask == 0 ? 0 : __builtin_ctz(mask); }
int MaskWidth(std::uint32_t mask) { return __builtin_popcount(mask); }

// An 8-bit value stored in a mask of any width, as a writer would: the top bits of the value.
std::uint32_t Pack(std::uint8_t value, std::uint32_t mask) {
    const int width = MaskWidth(mask);
    if (width == 0) {
        return 0;
    }
    // A wider mask gets the value in its top bits with zeros below, and a narrower one drops the
    // low bits. With mask 0x07E0 a 200 becomes 200 >> 2 = 50 and is then moved up by 5.
    const std::uint32_t stored =
        width >= 8 ? std::uint32_t{value} << (width - 8) : std::uint32_t{value} >> (8 - width);
    return stored << MaskShift(mask);
}
// What a reader makes of the value Pack stored, written out rather than computed: a mask of 8
// bits or more keeps the whole 8-bit value; a narrower one gives the nearest 8-bit level to
// the stored level (the BMP masks of the codec tests are 2, 5 and 6 bits wide).
std::uint8_t ExpectedChannel(std::uint8_t value, std::uint32_t mask) {
    static constexpr std::uint8_t kTwoBits[] = {0, 85, 170, 255};
    // Rounded to the nearest: stored level 3 is 3 * 255 / 31 = 24.7, so the table has 25 where
    // cutting off the fraction would give 24. An input of 200 is stored as 25 and comes back as
    // 206.
    static constexpr std::uint8_t kFiveBits[] = {
        0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,  90,  99,  107, 115, 123,
        132, 140, 148, 156, 165, 173, 181, 189, 197, 206, 214, 222, 230, 239, 247, 255};
    static constexpr std::uint8_t kSixBits[] = {
        0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  45,  49,  53,  57,  61,
        65,  69,  73,  77,  81,  85,  89,  93,  97,  101, 105, 109, 113, 117, 121, 125,
        130, 134, 138, 142, 146, 150, 154, 158, 162, 166, 170, 174, 178, 182, 186, 190,
        194, 198, 202, 206, 210, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255};
    const int width = MaskWidth(mask);
    switch (width) {
        case 0:
            return 0;
        case 2:
            return kTwoBits[value >> 6];
        case 5:
            return kFiveBits[value >> 3];
        case 6:
            return kSixBits[value >> 2];
        default:
            if (width >= 8) {
                return value;
            }
            // A new mask width stops here as a test failure until its levels are added, instead of
            // being given a computed guess.
            ADD_FAILURE() << "no expected levels written out for a " << width << "-bit mask";
            return 0;
    }
}

}  // namespace

// Lays out the file by hand: a 14-byte file header, the info header, masks where needed, the
// palette and then the pixel rows.
Bytes WriteBmp(const Picture& picture, const BmpKind& kind) {
    const bool core = kind.header_size == 12;
    // A 40-byte header has no room for colour masks, so three of them follow it and push the
    // pixels back by 12 bytes.
    const bool masks_after = kind.bits == 32 && kind.compression != 0 && kind.header_size == 40;
    std::map<std::array<std::uint8_t, 3>, int> index;
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::uint32_t entries = 0;
    if (kind.bits == 8) {
        colours = Colours(picture, index);
        // The old 12-byte header has no field for a palette size, and 0 in the newer ones means
        // the full count, so both give 256 entries.
        entries = core || kind.palette_size == 0 ? 256 : kind.palette_size;
        EXPECT_LE(colours.size(), entries) << "too many colours for the palette";
    }
    const std::uint32_t entry_size = core ? 3 : 4;
    const std::size_t palette_at = 14 + kind.header_size + (masks_after ? 12 : 0);
    // The pixels follow the full palette, used or not. An 8-bit file with a 40-byte header and 256
    // entries starts them at 14 + 40 + 1024 = 1078.
    const std::size_t pixels_at = palette_at + entries * entry_size;
    // Rows are padded to a multiple of four bytes: five pixels of 24 bits are 120 bits, which
    // round up to 128, or 16 bytes.
    const std::size_t stride = (static_cast<std::size_t>(kind.bits) * picture.width + 31) / 32 * 4;
    // Starting from zeros covers the row padding, the unused palette entries and the header fields
    // not written below.
    Bytes b(pixels_at + stride * picture.height, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, static_cast<std::uint32_t>(pixels_at));
    Put32(b, 14, kind.header_size);
    if (core) {
        Put16(b, 18, static_cast<std::uint32_t>(picture.width));
        Put16(b, 20, static_cast<std::uint32_t>(picture.height));
        Put16(b, 22, 1);
        Put16(b, 24, static_cast<std::uint32_t>(kind.bits));
    } else {
        Put32(b, 18, static_cast<std::uint32_t>(picture.width));
        // A negative height marks a file whose first stored row is the top one.
        Put32(b, 22, static_cast<std::uint32_t>(kind.top_down ? -picture.height : picture.height));
        Put16(b, 26, 1);
        Put16(b, 28, static_cast<std::uint32_t>(kind.bits));
        Put32(b, 30, kind.compression);
        Put32(b, 34, static_cast<std::uint32_t>(stride * picture.height));
        // Written as given, so a 0 stays in the file and leaves the reader to work out the 256
        // entries itself.
        Put32(b, 46, kind.bits == 8 ? kind.palette_size : 0);
        if (kind.bits == 32 && kind.compression != 0) {
            const std::size_t at = 14 + 40;  // after a 40-byte header, or inside a longer one
            // Masks after a 40-byte header cover red, green and blue only; a longer header takes
            // the alpha mask as a fourth.
            for (int i = 0; i < (masks_after ? 3 : 4); ++i) {
                Put32(b, at + 4 * i, kind.masks[i]);
            }
        }
    }
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // Palette entries are stored blue, green, red; in the four-byte form the last byte stays
        // 0.
        b[palette_at + entry_size * i + 0] = colours[i][2];
        b[palette_at + entry_size * i + 1] = colours[i][1];
        b[palette_at + entry_size * i + 2] = colours[i][0];
    }
    for (std::int32_t y = 0; y < picture.height; ++y) {
        // Without top_down the rows run from the bottom up, so picture row 0 goes last in the
        // file.
        const std::int32_t file_row = kind.top_down ? y : picture.height - 1 - y;
        std::uint8_t* row = b.data() + pixels_at + stride * file_row;
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Rgb(x, y);
            // A picture without alpha is stored with 0 here, unlike 255 in WritePng, and
            // ExpectedBmp reads an alpha that is 0 everywhere as no alpha at all.
            const std::uint8_t a =
                picture.has_alpha() ? picture.alpha[static_cast<std::size_t>(y) * picture.width + x]
                                    : 0;
            if (kind.bits == 8) {
                row[x] = static_cast<std::uint8_t>(index.at({p[0], p[1], p[2]}));
            } else if (kind.bits == 24) {
                row[3 * x] = p[2];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[0];
            } else {
                const std::uint32_t* m = kind.masks;
                // Without compression the layout is fixed, with alpha in the top byte and blue in
                // the lowest; otherwise each channel goes where its mask says. Low byte first in
                // the file, the fixed form reads blue, green, red, alpha.
                const std::uint32_t pixel =
                    kind.compression == 0
                        ? (std::uint32_t{a} << 24 | std::uint32_t{p[0]} << 16 |
                           std::uint32_t{p[1]} << 8 | p[2])
                        : Pack(p[0], m[0]) | Pack(p[1], m[1]) | Pack(p[2], m[2]) | Pack(a, m[3]);
                Bytes four(4);
                Put32(four, 0, pixel);
                std::memcpy(row + 4 * x, four.data(), 4);
            }
        }
    }
    return b;
}

// Gives the picture a reader should make of the file from WriteBmp. The 8-bit and 24-bit forms
// hold the colours exactly and carry no alpha, so they come back unchanged and opaque.
Picture ExpectedBmp(const Picture& picture, const BmpKind& kind) {
    Picture expected{picture.width, picture.height, picture.rgb, {}};
    if (kind.bits != 32) {
        return expected;
    }
    static constexpr std::uint32_t kRgbMasks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // The fixed layout is written as masks too, so both forms share one path; these are 8 bits
    // wide, and ExpectedChannel leaves such values alone.
    const std::uint32_t* m = kind.compression == 0 ? kRgbMasks : kind.masks;
    bool any_alpha = false;
    Bytes alpha;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Rgb(x, y);
            const std::uint8_t a =
                picture.has_alpha() ? picture.alpha[static_cast<std::size_t>(y) * picture.width + x]
                                    : 0;
            std::uint8_t* e = expected.Rgb(x, y);
            for (int c = 0; c < 3; ++c) {
                e[c] = ExpectedChannel(p[c], m[c]);
            }
            alpha.push_back(ExpectedChannel(a, m[3]));
            // Judged on the stored level, not the original: in a 2-bit mask an alpha of 60 is
            // stored as 0 and does not count.
            any_alpha |= alpha.back() != 0;
        }
    }
    // A header without room for an alpha mask has none.
    const bool alpha_mask = kind.compression == 0 || (kind.header_size >= 56 && m[3] != 0);
    // If no pixel has alpha above 0 the plane is left out, so the picture counts as opaque instead
    // of fully clear.
    if (alpha_mask && any_alpha) {
        expected.alpha = std::move(alpha);
    }
    return expected;
}

}  // namespace filterhost::test
