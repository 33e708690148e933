// filterhost end to end, each test in a private temporary folder: every format in and out,
// every input kind, alpha, --info, --demo, usage errors, failing modules, and that a failed
// run loses nothing.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "host_test_support.h"
#include "pipeline/demo_picture.h"

namespace filterhost::test {
namespace {

// Runs filterhost on pictures built by the tests and judges it by its exit code, its two output
// streams and the files it leaves behind. Conversions go through ExpectRippled, which applies the
// filter to the decoded input with the test's own Rippled and compares the result with the decoded
// output; IsLossless tells it whether the pixels must match directly or after a trip through the
// JPEG encoder. Usage errors, failing modules and refused outputs come from tables, whose rows
// also list what must still be in the folder afterwards or what the error line must say.
bool IsLossless(const std::string& extension) { return extension != "jpg"; }

// The signature each output format must start with.
bool HasSignatureOf(const Bytes& bytes, const std::string& extension) {
    if (extension == "png") {
        // The size is checked first because png_sig_cmp reads eight bytes. It returns 0 on a
        // match.
        return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
    }
    if (extension == "jpg") {
        // A JPEG opens with the start-of-image marker FF D8, and the FF after it begins the next
        // marker.
        return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    }
    // Whatever is neither png nor jpg is held to be a BMP, so another output format needs its own
    // branch before this line.
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// Runs filterhost on `input` and checks that what it wrote is the filter applied to the
// decoded input: exactly for lossless output; for JPEG, exactly what the host's JPEG encoder
// makes of that at the quality asked for (the encoder itself is checked in codec_test).
void ExpectRippled(const TempDir& dir, const std::string& input_name, const Bytes& input,
                   const std::string& output_extension, std::vector<std::string> options = {},
                   int quality = kDefaultQuality) {
    const std::string input_path = dir / input_name;
    const std::string output_path = dir / ("output." + output_extension);
    WriteFile(input_path, input);
    // options was passed by value, so the caller's list is untouched. INPUT must go in before
    // OUTPUT, as filterhost tells them apart by position.
    options.push_back(input_path);
    options.push_back(output_path);
    const RunResult result = RunFilterhost(options);
    // An ASSERT in a helper leaves the helper and not the test that called it, so a caller with
    // several conversions goes on to the next one.
    ASSERT_EQ(result.exit_code, 0) << result;
    // A successful run is silent, so even a stray note on either stream fails the test.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");

    const Bytes output = ReadFile(output_path);
    EXPECT_TRUE(HasSignatureOf(output, output_extension));
    // Starts from the decoded input and not from the picture the test drew, since a JPEG input has
    // already lost detail before the filter sees it.
    Picture expected = Rippled(Decode(input));
    if (IsLossless(output_extension)) {
        EXPECT_TRUE(SamePicture(expected, Decode(output)));
    } else {
        // JPEG has no alpha: the picture lands on white.
        for (std::size_t i = 0; i < expected.alpha.size(); ++i) {
            // An opaque picture has an empty alpha, in which case the loop does not run and the
            // colours stay as they are.
            const unsigned a = expected.alpha[i];
            for (std::size_t c = 3 * i; c < 3 * i + 3; ++c) {
                // Mixes the colour with white by its alpha; the 127 makes the division round to
                // nearest. For a colour of 10 at alpha 13 the sum is 130 + 61710 = 61840, and
                // 61967 / 255 gives 243, where plain division would give 242. Alpha 255 leaves the
                // colour unchanged and alpha 0 gives 255.
                expected.rgb[c] =
                    static_cast<std::uint8_t>((expected.rgb[c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
        // The decoded JPEG carries no alpha, so the expected picture must not either once its
        // colours have been mixed.
        expected.alpha.clear();
        // quality is not read from options: a caller that passes --quality must pass the same
        // number here too, or the two encodings differ.
        EXPECT_TRUE(SamePicture(Decode(Encode(expected, kJpegFormat, quality)), Decode(output)));
    }
}

// ---- formats and kinds ------------------------------------------------------------------

struct FormatPair {
    std::string in;
    std::string out;
};

// GoogleTest finds this overload by the argument's type and uses it to describe the parameter when
// a test fails. Without it the message would show the bytes of the struct.
void PrintTo(const FormatPair& p, std::ostream* os) { *os << p.in << " to " << p.out; }

// Needs no state of its own; the class exists to tie the parameter type to the suite's name.
class FormatsInAndOut : public ::testing::TestWithParam<FormatPair> {};

TEST_P(FormatsInAndOut, WriteTheRippledPicture) {
    const FormatPair& p = GetParam();
    // Odd sizes: padded BMP rows, partial JPEG blocks, a centre off the pixel grid.
    const Picture picture = p.in == "jpg" ? PhotoPicture(61, 47) : PatternPicture(61, 47);
    // The input is written by the test's own writers, so a fault shared by filterhost's reader and
    // writer does not cancel out at this end.
    const Bytes input = p.in == "png"   ? WritePng(picture, {PNG_COLOR_TYPE_RGB, 8})
                        : p.in == "bmp" ? WriteBmp(picture, {})
                                        : WriteJpeg(picture, {95});
    TempDir dir;
    ExpectRippled(dir, "input." + p.in, input, p.out);
}

// The nine rows are the full product of three input and three output formats. A format added to
// one side needs a row for each format on the other.
INSTANTIATE_TEST_SUITE_P(EachPair, FormatsInAndOut,
                         ::testing::Values(FormatPair{"png", "png"}, FormatPair{"png", "bmp"},
                                           FormatPair{"png", "jpg"}, FormatPair{"bmp", "png"},
                                           FormatPair{"bmp", "bmp"}, FormatPair{"bmp", "jpg"},
                                           FormatPair{"jpg", "png"}, FormatPair{"jpg", "bmp"},
                                           FormatPair{"jpg", "jpg"}),
                         [](const ::testing::TestParamInfo<FormatPair>& info) {
                             // Gives names such as png_to_bmp. GoogleTest accepts just letters,
                             // digits and underscores here, and the names must differ within the
                             // suite.
                             return info.param.in + "_to_" + info.param.out;
                         });

struct InputKind {
    std::string name;
    // Kept apart from name because several kinds share a file name, and one gives a PNG the name
    // in.jpg.
    std::string file_name;
    // A function and not the bytes themselves, so a picture is built when its test runs and not
    // while the suite is being registered.
    Bytes (*make)();
};

void PrintTo(const InputKind& k, std::ostream* os) { *os << k.name; }

class InputKinds : public ::testing::TestWithParam<InputKind> {};

// Every kind of input comes out as the filter applied to its decoded pixels, alpha included.
TEST_P(InputKinds, ComeOutRippled) {
    TempDir dir;
    // The output is PNG for each kind, so the comparison is exact and takes in the alpha.
    ExpectRippled(dir, GetParam().file_name, GetParam().make(), "png");
}

INSTANTIATE_TEST_SUITE_P(
    Each, InputKinds,
    ::testing::Values(
        InputKind{"png_grey", "in.png",
                  [] {
                      return WritePng(PatternPicture(50, 40), {PNG_COLOR_TYPE_GRAY, 8});
                  }},
        InputKind{"png_palette_transparent", "in.png",
                  [] {
                      // With 4-bit indices two pixels share a byte, so the reader has to split
                      // bytes before it looks up colours. The last flag adds transparency to the
                      // palette.
                      return WritePng(PalettePicture(50, 40, 12),
                                      {PNG_COLOR_TYPE_PALETTE, 4, false, true});
                  }},
        InputKind{"png_16_bit", "in.png",
                  [] {
                      return WritePng(PatternPicture(50, 40), {PNG_COLOR_TYPE_RGB, 16});
                  }},
        InputKind{"png_interlaced", "in.png",
                  [] {
                      // Interlaced rows arrive in several passes, so a pixel's place in the file
                      // is not its place in the picture.
                      return WritePng(PatternPicture(50, 40), {PNG_COLOR_TYPE_RGB, 8, true});
                  }},
        InputKind{"png_rgba", "in.png",
                  [] {
                      return WritePng(PatternPicture(50, 40, true), {PNG_COLOR_TYPE_RGB_ALPHA, 8});
                  }},
        InputKind{"png_grey_alpha_16_bit_interlaced", "in.png",
                  [] {
                      return WritePng(PatternPicture(50, 40, true),
                                      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, true});
                  }},
        InputKind{"bmp_32_bit_alpha", "in.bmp",
                  [] {
                      // Starts from the default kind and sets just what differs, here the depth.
                      BmpKind kind;
                      kind.bits = 32;
                      return WriteBmp(PatternPicture(50, 40, true), kind);
                  }},
        InputKind{"bmp_8_bit_top_down", "in.bmp",
                  [] {
                      BmpKind kind;
                      kind.bits = 8;
                      // BMP rows normally run from the bottom up. A reader that ignored the
                      // reversed order would turn the picture upside down, and the comparison
                      // would fail.
                      kind.top_down = true;
                      return WriteBmp(PalettePicture(50, 40, 12), kind);
                  }},
        InputKind{"jpeg_grey", "in.jpg",
                  [] {
                      // The two flags after the first number are grey and progressive, in that
                      // order, as the two JPEG rows show.
                      return WriteJpeg(PhotoPicture(50, 40), {90, true, false});
                  }},
        InputKind{"jpeg_progressive", "in.jpg",
                  [] {
                      return WriteJpeg(PhotoPicture(50, 40), {90, false, true});
                  }},
        // Content decides the input format, not the name.
        InputKind{"png_named_jpg", "in.jpg",
                  [] {
                      return WritePng(PatternPicture(50, 40), {PNG_COLOR_TYPE_RGB, 8});
                  }}),
    [](const ::testing::TestParamInfo<InputKind>& info) { return info.param.name; });

TEST(Alpha, IsRippledIntoPngAndBmpAndLandsOnWhiteInJpeg) {
    const Bytes input = WritePng(PatternPicture(64, 48, true), {PNG_COLOR_TYPE_RGB_ALPHA, 8});
    for (const char* extension : {"png", "bmp", "jpg"}) {
        // Adds the extension to failure messages, which would otherwise not say which of the three
        // rounds failed.
        SCOPED_TRACE(extension);
        // A new folder for each extension, so no round can find files from the one before.
        TempDir dir;
        ExpectRippled(dir, "in.png", input, extension);
    }
}

// A photograph-sized picture through the JPEG reader, as a camera would write it.
TEST(RealPhoto, JpegToPngIsExact) {
    const Picture photo = PhotoPicture(1024, 768);
    TempDir dir;
    ExpectRippled(dir, "photo.jpg", WriteJpeg(photo, {92}), "png");
    // The quality is given twice on purpose: as an option for filterhost and as a number for the
    // expected encoding. The input and output names both differ from the first run's, so the two
    // runs can share the folder.
    ExpectRippled(dir, "progressive.jpg", WriteJpeg(photo, {85, false, true}), "jpg",
                  {"--quality", "80"}, 80);
}

TEST(Quality, ChoosesTheJpegCompression) {
    TempDir dir;
    WriteFile(dir / "in.bmp", WriteBmp(PhotoPicture(200, 150), {}));
    // The three runs differ in quality alone: same input, same format. The last one gives no
    // option and so uses the default, whose size must fall strictly between those of 20 and 98. A
    // default moved outside that range would break the comparison.
    ASSERT_EQ(RunFilterhost({"--quality", "20", dir / "in.bmp", dir / "low.jpg"}).exit_code, 0);
    ASSERT_EQ(RunFilterhost({"--quality=98", dir / "in.bmp", dir / "high.jpg"}).exit_code, 0);
    // Uses the longer extension .jpeg, so that this spelling is also seen to choose JPEG.
    ASSERT_EQ(RunFilterhost({dir / "in.bmp", dir / "default.jpeg"}).exit_code, 0);
    const auto low = ReadFile(dir / "low.jpg").size();
    const auto standard = ReadFile(dir / "default.jpeg").size();
    const auto high = ReadFile(dir / "high.jpg").size();
    EXPECT_LT(low, standard);
    EXPECT_LT(standard, high);
}

// ---- --info, --demo, --help, --version ---------------------------------------------------

TEST(Info, PrintsTheIdentifierCodeAndEachListEntry) {
    // Runs once without --module, so that filterhost must find the ripple module by itself, and
    // once with its path. Both must print the same text, path included.
    for (const bool explicit_module : {false, true}) {
        SCOPED_TRACE(explicit_module ? "--module" : "default module");
        std::vector<std::string> arguments = {"--info"};
        if (explicit_module) {
            arguments.insert(arguments.end(), {"--module", RippleModulePath()});
        }
        const RunResult result = RunFilterhost(arguments);
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(result.err, "");
        // The whole output is compared. The code is the four letters with the first in the lowest
        // byte: R is 0x52, I 0x49, P 0x50 and L 0x4C, which gives 0x4C504952. The list ends in a
        // semicolon, yet it has one entry: the empty text after the semicolon is not counted.
        EXPECT_EQ(result.out, "module: " + RippleModulePath() +
                                  "\n"
                                  "identifier code: RIPL (0x4C504952)\n"
                                  "identifier list: RIPL;\n"
                                  "  entry 1: RIPL\n");
    }
}

TEST(Demo, WritesTheBuiltInPictureRippled) {
    // The reference comes from the same function that makes the built-in picture, so a change to
    // that picture needs no change here.
    const Picture original = FromImage(*MakeDemoPicture());
    TempDir dir;
    ASSERT_EQ(RunFilterhost({"--demo", dir / "demo.png"}).exit_code, 0);
    EXPECT_TRUE(SamePicture(Rippled(original), DecodeFile(dir / "demo.png")));
    ASSERT_EQ(RunFilterhost({"--demo-original", dir / "original.bmp"}).exit_code, 0);
    EXPECT_TRUE(SamePicture(original, DecodeFile(dir / "original.bmp")));
    // JPEG loses detail, so the expected picture takes the same trip through the encoder at 95 and
    // back before the two are compared.
    ASSERT_EQ(RunFilterhost({"--quality", "95", "--demo", dir / "demo.jpg"}).exit_code, 0);
    EXPECT_TRUE(SamePicture(Decode(Encode(Rippled(original), kJpegFormat, 95)),
                            DecodeFile(dir / "demo.jpg")));
}

// The demo writes as every picture is written: a failure names the output, exits 1 (2 for an
// output refused before anything runs) and leaves the folder as it was.
TEST(Demo, FailuresNameTheOutput) {
    const struct {
        std::vector<std::string> arguments;  // OUTPUT last, in the test's folder
        // Must follow the file name directly, as the check is on the start of the line and not on
        // a match somewhere in it.
        const char* reason;
        int exit_code;
    } cases[] = {
        {{"--demo", "no/demo.png"}, "cannot create a file in ", 1},
        {{"--demo-original", "no/demo.bmp"}, "cannot create a file in ", 1},
        {{"--demo", "demo.xcf"}, "unknown extension \".xcf\"", 2},
        {{"--demo-original", "folder.png"}, "is a directory", 2},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Serves the last row, whose output is this folder, and is the single entry that must be
        // left in the listing for each row.
        std::filesystem::create_directory(dir / "folder.png");
        std::vector<std::string> arguments = c.arguments;
        // Just the last word becomes a path in the folder; the option before it stays as it is.
        arguments.back() = dir / arguments.back();
        const RunResult result = RunFilterhost(arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result;
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // text begins with this.
        EXPECT_EQ(result.err.rfind("filterhost: " + arguments.back() + ": " + c.reason, 0), 0u)
            << result;
        // One newline means one line: a second message about the same failure would be counted
        // here.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
        // Shows that no partial output, temporary file or new folder "no" stays behind.
        EXPECT_EQ(dir.List(), std::vector<std::string>{"folder.png"}) << arguments.back();
    }
}

TEST(HelpAndVersion, PrintToStandardOutput) {
    const RunResult help = RunFilterhost({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: filterhost", 0), 0u) << help;
    // Each format with the depths it keeps.
    for (const char* line : {"\n  PNG: 8 and 16 bits a sample\n", "\n  JPEG: 8 bits a sample\n",
                             "\n  BMP: 8 bits a sample\n", "\n  PNM: 8 and 16 bits a sample\n"}) {
        // The newlines at both ends of each text make it match a whole line, so a further depth
        // added to a format's line would be noticed.
        EXPECT_NE(help.out.find(line), std::string::npos) << line << help;
    }
    EXPECT_EQ(help.err, "");
    const RunResult version = RunFilterhost({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Checks the name and the space after it; the version itself is left open, so a release does
    // not break the test.
    EXPECT_EQ(version.out.rfind("filterhost ", 0), 0u) << version;
    EXPECT_EQ(version.err, "");
}

// Keeps empty parts, so a text with n separators gives n + 1 parts: "a\t\tb" gives "a", "" and
// "b", and an empty text gives one empty part. The test below needs this to notice an empty field.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    // What follows the last separator, or the whole text when there was none.
    parts.push_back(text.substr(start));
    return parts;
}

// Scripts and the completions read --list-formats: a line for each row, in the table's order,
// of four fields apart by tabs, none empty (a shell's read would run two tabs together).
TEST(ListFormats, PrintsEachRowAsFourFields) {
    const RunResult listed = RunFilterhost({"--list-formats"});
    ASSERT_EQ(listed.exit_code, 0) << listed;
    EXPECT_EQ(listed.err, "");
    // Comes before the look at the last character, since back() on an empty string is undefined.
    ASSERT_FALSE(listed.out.empty());
    ASSERT_EQ(listed.out.back(), '\n') << listed;
    // The last newline is cut off first. Otherwise SplitAt would add an empty line at the end and
    // the count would be one too high.
    const std::vector<std::string> lines =
        SplitAt(listed.out.substr(0, listed.out.size() - 1), '\n');
    // Must stop the test on a mismatch, because the loop uses the line's index to look into
    // Formats().
    ASSERT_EQ(lines.size(), Formats().size()) << listed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = SplitAt(lines[i], '\t');
        ASSERT_EQ(fields.size(), 4u) << lines[i];
        EXPECT_EQ(fields[0], Formats()[i]->name) << "line " << i + 1;
        for (const std::string& field : fields) {
            EXPECT_FALSE(field.empty()) << "line " << i + 1 << ": " << lines[i];
        }
    }
    // These lines are checked for presence, while their order is covered by the comparison with
    // the table above. Formats listed beyond these do no harm here, so a build with more codecs
    // still passes.
    std::vector<std::string> expected = {"PNG\tpng\t.png\tread,write,16-bit",
                                         "JPEG\tjpeg,jpg\t.jpg,.jpeg\tread,write,quality",
                                         "BMP\tbmp\t.bmp\tread,write",
                                         "PNM\tpnm\t.pnm\tread,write,16-bit",
                                         "PBM\tpbm\t.pbm\tread",
                                         "PGM\tpgm\t.pgm\tread,write,16-bit",
                                         "PPM\tppm\t.ppm\tread,write,16-bit",
                                         "PAM\tpam\t.pam\tread,write,16-bit"};
    // Tested with a plain if and not the preprocessor, so the macro must be defined as a value, 0
    // or 1, in builds without GIF as well.
    if (FILTERHOST_WITH_GIF) {
        expected.push_back("GIF\tgif\t.gif\tread,write,animation");
    }
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << " not in\n"
                                                                            << listed.out;
    }
}

// A list cut short must not pass for the whole one.
TEST(ListFormats, FailsWhenStandardOutputIsFull) {
    // The path is put in single quotes so that the shell keeps one with spaces in a single word.
    std::string command = "'";
    command += FilterhostPath();
    // Writes to /dev/full fail as on a full disk. The shell makes the redirection, and the error
    // line is thrown away because just the status is checked.
    command += "' --list-formats >/dev/full 2>/dev/null";
    const int status = std::system(command.c_str());
    // system returns a wait status and not an exit code. The code may be taken out of it only if
    // the process ended by exiting, not by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// ---- usage errors -----------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    // Part of the error line, found anywhere in it, so a row can give just the words that tell its
    // case from the others.
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ExitTwoWithOneLineAndWriteNothing) {
    TempDir dir;
    WriteFile(dir / "in.png", WritePng(PatternPicture(8, 8), {PNG_COLOR_TYPE_RGB, 8}));
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) {
        // Names of files in the test's folder.
        arguments.push_back(argument.find('.') != std::string::npos ? dir / argument : argument);
    }
    const RunResult result = RunFilterhost(arguments);
    EXPECT_EQ(result.exit_code, 2) << result;
    EXPECT_EQ(result.err.rfind("filterhost: ", 0), 0u) << result;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result;
    // The listing must hold the input alone: a refused command line creates no output.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    ::testing::Values(
        UsageCase{"no_arguments", {}, "no INPUT and OUTPUT"},
        UsageCase{"input_only", {"in.png"}, "expected INPUT and OUTPUT, got 1"},
        UsageCase{"three_files", {"in.png", "a.png", "b.png"}, "got 3"},
        UsageCase{"unknown_option", {"--frobnicate", "in.png", "out.png"}, "unknown option"},
        UsageCase{"quality_zero", {"--quality", "0", "in.png", "out.jpg"}, "--quality"},
        UsageCase{"quality_above_100", {"--quality=101", "in.png", "out.jpg"}, "--quality"},
        UsageCase{"quality_not_a_number", {"--quality", "high", "in.png", "out.jpg"}, "--quality"},
        UsageCase{"max_pixels_zero", {"--max-pixels", "0", "in.png", "out.png"}, "--max-pixels"},
        UsageCase{"module_without_path", {"in.png", "out.png", "--module"}, "needs a value"},
        UsageCase{"info_with_files", {"--info", "in.png"}, "--info takes no file names"},
        UsageCase{"demo_without_output", {"--demo"}, "--demo takes one file name"},
        UsageCase{"info_and_demo", {"--info", "--demo", "out.png"}, "cannot be combined"},
        UsageCase{"list_formats_with_files",
                  {"--list-formats", "in.png"},
                  "--list-formats takes no file names"},
        UsageCase{"list_formats_and_info", {"--list-formats", "--info"}, "cannot be combined"},
        UsageCase{"value_for_a_flag", {"--info=yes"}, "takes no value"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(UsageErrors, DoubleDashEndsTheOptions) {
    TempDir dir;
    WriteFile(dir / "-in.png", WritePng(PatternPicture(8, 8), {PNG_COLOR_TYPE_RGB, 8}));
    // The names must stay relative, because a full path begins with a slash and would not test
    // names that start with a dash. So the test moves into the folder. The current directory
    // belongs to the whole process, hence it is saved here and put back before the first check.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const RunResult result = RunFilterhost({"--", "-in.png", "-out.png"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(result.exit_code, 0) << result;
    EXPECT_TRUE(std::filesystem::exists(dir / "-out.png"));
}

// ---- failing modules and files: one line naming the file, nothing lost; exit 1, or 2 for an
// output refused before anything runs -------------------------------------------------------

struct FailureCase {
    const char* name;
    std::string (*module)(const TempDir& dir);  // the --module to pass; empty for the default
    // For the row with a missing folder, OUTPUT itself contains a folder name, as in "no/out.png".
    std::vector<std::string> files;             // INPUT and OUTPUT, in the test's folder
    // The file that the error line must begin with. It is a function because the folder's path is
    // not known until the test runs.
    std::string (*failing_file)(const TempDir& dir);
    const char* reason;
    // Rows that leave this out expect 1; those whose output is refused up front give 2 as their
    // last value.
    int exit_code = 1;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

// An existing OUTPUT survives each failure as it was, and no other file appears.
TEST_P(Failures, ReportTheFileAndKeepTheExistingOutput) {
    const FailureCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "in.png", WritePng(PatternPicture(40, 30), {PNG_COLOR_TYPE_RGB, 8}));
    // libjpeg accepts at most 65500 pixels a side, so 70000 is readable as PNG but cannot be
    // written as JPEG. One row high keeps the picture small.
    WriteFile(dir / "huge.png", WritePng(PatternPicture(70000, 1), {PNG_COLOR_TYPE_RGB, 8}));
    // An existing file that is no library, as opposed to the row whose module does not exist.
    WriteFile(dir / "not-a-module.so", {'h', 'e', 'l', 'l', 'o', '\n'});
    std::filesystem::create_directory(dir / "folder.png");
    const Bytes previous = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};
    for (const char* name : {"out.png", "out.jpg", "out.gif"}) {
        WriteFile(dir / name, previous);
    }
    // Taken after all the files above are in place, so that the later comparison shows just what
    // the run itself added or removed.
    const std::vector<std::string> before = dir.List();

    std::vector<std::string> arguments;
    // An empty path leaves the option out altogether, so filterhost falls back on its default
    // module.
    if (const std::string module = c.module(dir); !module.empty()) {
        arguments = {"--module", module};
    }
    for (const std::string& file : c.files) {
        arguments.push_back(dir / file);
    }
    const RunResult result = RunFilterhost(arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result;
    EXPECT_EQ(result.err.rfind("filterhost: " + c.failing_file(dir) + ": ", 0), 0u) << result;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result;
    // Compares names alone, which shows up a temporary file left behind. The loop after it
    // compares the contents of the old outputs.
    EXPECT_EQ(dir.List(), before);
    for (const char* name : {"out.png", "out.jpg", "out.gif"}) {
        EXPECT_EQ(ReadFile(dir / name), previous) << name;
    }
}

// Stands in the rows that are not about the module; the empty string makes the test omit --module.
std::string DefaultModule(const TempDir&) { return ""; }
std::string Fake(const std::string& name) { return FakeModulePath(name); }

// The module rows fail at successive steps: loading the file, finding the export, creating the
// filter and applying it. In these the error line names the module and not a picture. The row with
// the missing output folder names that folder, "no", and not the file that would have gone into
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(FailureCase{"module_missing",
                                  [](const TempDir& d) { return d / "missing.so"; },
                                  {"in.png", "out.png"},
                                  [](const TempDir& d) { return d / "missing.so"; },
                                  "cannot load module: "},
                      FailureCase{"module_not_a_library",
                                  [](const TempDir& d) { return d / "not-a-module.so"; },
                                  {"in.png", "out.png"},
                                  [](const TempDir& d) { return d / "not-a-module.so"; },
                                  "cannot load module: "},
                      FailureCase{"module_without_create_instance",
                                  [](const TempDir&) { return Fake("no_export"); },
                                  {"in.png", "out.png"},
                                  [](const TempDir&) { return Fake("no_export"); },
                                  "module has no CreateInstance export"},
                      FailureCase{"create_instance_returns_null",
                                  [](const TempDir&) { return Fake("null_filter"); },
                                  {"in.png", "out.png"},
                                  [](const TempDir&) { return Fake("null_filter"); },
                                  "CreateInstance returned no filter"},
                      FailureCase{"apply_fails",
                                  [](const TempDir&) { return Fake("apply_fails"); },
                                  {"in.png", "out.png"},
                                  [](const TempDir&) { return Fake("apply_fails"); },
                                  "Apply returned 0"},
                      FailureCase{"input_missing",
                                  DefaultModule,
                                  {"missing.png", "out.png"},
                                  [](const TempDir& d) { return d / "missing.png"; },
                                  "No such file"},
                      FailureCase{"output_extension_unknown",
                                  DefaultModule,
                                  {"in.png", "out.xcf"},
                                  [](const TempDir& d) { return d / "out.xcf"; },
                                  "unknown extension \".xcf\"",
                                  2},
                      FailureCase{"output_without_extension",
                                  DefaultModule,
                                  {"in.png", "out"},
                                  [](const TempDir& d) { return d / "out"; },
                                  "no extension",
                                  2},
                      FailureCase{"output_is_a_folder",
                                  DefaultModule,
                                  {"in.png", "folder.png"},
                                  [](const TempDir& d) { return d / "folder.png"; },
                                  "is a directory",
                                  2},
                      FailureCase{"output_folder_missing",
                                  DefaultModule,
                                  {"in.png", "no/out.png"},
                                  [](const TempDir& d) { return d / "no"; },
                                  "no such folder to write into",
                                  2},
                      // libjpeg refuses the picture after the temporary file has been started.
                      FailureCase{"encoder_fails_midway",
                                  DefaultModule,
                                  {"huge.png", "out.jpg"},
                                  [](const TempDir& d) { return d / "out.jpg"; },
                                  "cannot write JPEG: Maximum supported image dimension"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(Output, ReplacesAnExistingFileKeepingItsPermissions) {
    TempDir dir;
    const Bytes input = WritePng(PatternPicture(40, 30), {PNG_COLOR_TYPE_RGB, 8});
    WriteFile(dir / "in.png", input);
    WriteFile(dir / "existing.png", {'o', 'l', 'd'});
    // With the common umask of 022 a new file would get 0644, so 0640 shows that the old file's
    // mode was carried over and not made anew.
    ASSERT_EQ(chmod((dir / "existing.png").c_str(), 0640), 0);
    ASSERT_EQ(RunFilterhost({dir / "in.png", dir / "existing.png"}).exit_code, 0);
    ASSERT_EQ(RunFilterhost({dir / "in.png", dir / "new.png"}).exit_code, 0);

    struct stat existing {};
    struct stat created {};
    ASSERT_EQ(stat((dir / "existing.png").c_str(), &existing), 0);
    ASSERT_EQ(stat((dir / "new.png").c_str(), &created), 0);
    // st_mode also holds the file's type; the mask leaves the permission bits and the set-id and
    // sticky bits.
    EXPECT_EQ(existing.st_mode & 07777, 0640u);
    // The umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // An ordinary new file: with a umask of 022 this is 0644.
    EXPECT_EQ(created.st_mode & 07777, 0666u & ~mask);
    EXPECT_TRUE(SamePicture(Rippled(Decode(input)), DecodeFile(dir / "existing.png")));
    // The extra parentheses keep the commas in the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"existing.png", "in.png", "new.png"}));
}

// An original is replaced only when asked: refused before anything is read, then replaced whole
// with --overwrite, as the input is read before the output goes over it.
TEST(Output, ReplacesTheInputItselfOnlyWithOverwrite) {
    TempDir dir;
    const Bytes input = WritePng(PatternPicture(40, 30), {PNG_COLOR_TYPE_RGB, 8});
    WriteFile(dir / "picture.png", input);
    const RunResult refused = RunFilterhost({dir / "picture.png", dir / "picture.png"});
    EXPECT_EQ(refused.exit_code, 2) << refused;
    // The full text is compared. It names both roles even though the path is the same, and points
    // to the option that allows the replacement.
    EXPECT_EQ(refused.err, "filterhost: OUTPUT " + (dir / "picture.png") + " is INPUT " +
                               (dir / "picture.png") +
                               " itself; --overwrite replaces originals (see filterhost --help)\n");
    // Byte for byte, so a picture rewritten with the same pixels would also fail.
    EXPECT_EQ(ReadFile(dir / "picture.png"), input);

    const RunResult replaced =
        RunFilterhost({"--overwrite", dir / "picture.png", dir / "picture.png"});
    ASSERT_EQ(replaced.exit_code, 0) << replaced;
    // The expected picture comes from the bytes kept in memory, as the file they were written to
    // has been replaced by now.
    EXPECT_TRUE(SamePicture(Rippled(Decode(input)), DecodeFile(dir / "picture.png")));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"picture.png"});
}

}  // namespace
}  // namespace filterhost::test
