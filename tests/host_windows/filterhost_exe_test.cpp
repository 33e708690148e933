// filterhost.exe end to end on Windows, where it finds the module through GetModuleFileName and
// loads it through LoadLibrary: the module beside the program and one named with --module, in
// folders named in ASCII and outside it, the output renamed whole over an existing file,
// --info, and failures that leave no file behind. The expected pixels come from the reference
// warp compiled into this program; output_digests holds that reference to the Linux build's
// bytes.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "bmp_writer.h"
#include "codecs/bmp_codec.h"
#include "codecs/image_codec.h"
#include "exe_test_support.h"

namespace {

using namespace exe_test;

// Passes when `bytes` is a BMP the host reads as `expected`; otherwise says why, or names the
// first pixel that differs and both values.
::testing::AssertionResult IsBmpOf(const Picture& expected, const Bytes& bytes) {
    const filterhost::Expected<filterhost::DecodedPicture> decoded =
        filterhost::DecodeBmp(bytes.data(), bytes.size(), filterhost::ImageLimits{});
    if (!decoded) {
        return ::testing::AssertionFailure() << "not a BMP file the host reads (" << bytes.size()
                                             << " bytes): " << decoded.reason();
    }
    return SamePicture(expected, filterhost::test::FromImage(decoded->image));
}

// The 24-bit bottom-up BMP every Windows program reads.
Bytes WriteBmp(const Picture& picture) {
    return filterhost::test::WriteBmp(picture, filterhost::test::BmpKind{});
}

// Odd sizes: padded rows, and a centre between pixels.
const Picture& Input() {
    static const Picture picture = IndexPicture(61, 47);
    return picture;
}

// ---- the cases ----------------------------------------------------------------------------

// Where the module comes from.
enum class Module {
    kBeside,     // no --module: the ripple.dll beside the program that runs
    kBuilt,      // --module with the build's path of ripple.dll
    kCopyNamed,  // --module with the path of a copy of ripple.dll in the case's folder
};

struct WriteCase {
    std::string name;
    std::wstring folder;  // the case's folder, which holds INPUT and OUTPUT
    Module module;
    bool program_copy;   // run a copy of filterhost.exe and ripple.dll in the folder
    bool output_exists;  // an older OUTPUT to be replaced
};

std::vector<WriteCase> WriteCases() {
    std::vector<WriteCase> cases = {
        {"the module beside filterhost.exe", L"beside", Module::kBeside, false, false},
        // The path as the build gives it: forward slashes, and under Wine a Unix path.
        {"--module PATH", L"named", Module::kBuilt, false, true},
    };
    // Every path through GetModuleFileName, LoadLibrary, the temporary file and the rename.
    if (const std::wstring odd = NonAsciiName(); !odd.empty()) {
        cases.push_back({"a program and module in a folder named outside ASCII", odd + L"_program",
                         Module::kBeside, true, true});
        cases.push_back({"--module PATH in a folder named outside ASCII", odd + L"_module",
                         Module::kCopyNamed, false, false});
    } else {
        std::printf(
            "The ANSI code page %u spells no test name outside ASCII; those cases are left "
            "out\n",
            GetACP());
    }
    return cases;
}

TEST(FilterhostExe, WritesTheRippledBmp) {
    const Picture expected = Rippled(Input());
    for (const WriteCase& c : WriteCases()) {
        SCOPED_TRACE(c.name);
        const fs::path folder = FreshFolder(c.folder);
        WriteFile(folder / "in.bmp", WriteBmp(Input()));
        std::vector<std::string> names = {"in.bmp", "out.bmp"};
        if (c.output_exists) {
            WriteFile(folder / "out.bmp", Bytes(100, 0x5A));
        }
        fs::path program = Filterhost();
        if (c.program_copy) {
            program = folder / "filterhost.exe";
            fs::copy_file(Filterhost(), program);
            names.push_back("filterhost.exe");
        }
        if (c.program_copy || c.module == Module::kCopyNamed) {
            fs::copy_file(RIPPLE_DLL, folder / "ripple.dll");
            names.push_back("ripple.dll");
        }
        std::vector<std::string> arguments;
        if (c.module == Module::kBuilt) {
            arguments = {"--module", RIPPLE_DLL};
        } else if (c.module == Module::kCopyNamed) {
            arguments = {"--module", Narrow(folder / "ripple.dll")};
        }
        arguments.push_back(Narrow(folder / "in.bmp"));
        arguments.push_back(Narrow(folder / "out.bmp"));

        const RunResult result = RunProgram(program, arguments, folder);
        EXPECT_EQ(result.exit_code, 0u) << result;
        if (result.exit_code != 0) {
            continue;
        }
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(IsBmpOf(expected, ReadFile(folder / "out.bmp")));
        // The temporary file was renamed, not left beside the output.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(Joined(Names(folder)), Joined(names));
    }
}

// PNM is the host's own codec on Windows too, so 16-bit samples stay 16-bit into PAM, equal
// to the 16-bit warp, and are rounded to 8 bits with a note into BMP.
TEST(FilterhostExe, KeepsSixteenBitsIntoPnm) {
    using filterhost::Metadata;
    using filterhost::test::Decode;
    using filterhost::test::EncodeWith;
    using filterhost::test::ToImage;
    const Picture picture = filterhost::test::PatternPicture16(45, 31, true);
    const Picture expected = Rippled(picture);
    const fs::path folder = FreshFolder("sixteen_bits");
    WriteFile(folder / "in.pam",
              EncodeWith(ToImage(picture), Metadata{}, filterhost::kPnmFormat, {}));
    RunResult result = RunProgram(Filterhost(), {"in.pam", "out.pam"}, folder);
    ASSERT_EQ(result.exit_code, 0u) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(SamePicture(expected, Decode(ReadFile(folder / "out.pam"))));

    result = RunProgram(Filterhost(), {"in.pam", "out.bmp"}, folder);
    ASSERT_EQ(result.exit_code, 0u) << result;
    EXPECT_EQ(result.err,
              "filterhost: out.bmp: BMP holds 8 bits a sample; rounded the 16-bit samples to 8 "
              "bits\n");
    EXPECT_TRUE(SamePicture(Picture(expected.width, expected.height, expected.rgb, expected.alpha),
                            Decode(ReadFile(folder / "out.bmp"))));
}

TEST(FilterhostExe, InfoPrintsTheModuleAndItsCode) {
    const fs::path folder = FreshFolder("info");
    const RunResult result = RunProgram(Filterhost(), {"--info"}, folder);
    ASSERT_EQ(result.exit_code, 0u) << result;
    // The same file, however the program spells its folder.
    const std::string prefix = "module: ";
    ASSERT_TRUE(result.out.starts_with(prefix)) << result;
    const fs::path module = result.out.substr(prefix.size(), result.out.find('\n') - prefix.size());
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(module, Filterhost().parent_path() / "ripple.dll", error))
        << module.string() << " is not the ripple.dll beside " << Filterhost().string();
    EXPECT_NE(result.out.find("identifier code: RIPL (0x4C504952)\n"), std::string::npos) << result;
}

// What a failing run finds in its folder besides in.bmp.
enum class Setup {
    kPlain,
    kProgramAlone,  // a copy of filterhost.exe in a folder of its own, with no module beside it
    kOutputInUse,   // an older out.bmp, held open without delete sharing so it cannot be replaced
};

struct FailureCase {
    const char* name;
    const char* folder;
    std::vector<std::string> arguments;  // "@" stands for the case's folder
    std::string file;                    // what the message names, "@" as above
    std::string reason;                  // how the reason starts
    Setup setup = Setup::kPlain;
    unsigned exit_code = 1;  // 2 for what is refused before anything runs
};

// Every file in `folder` and below, by relative name, with its bytes.
std::map<std::string, Bytes> Contents(const fs::path& folder) {
    std::map<std::string, Bytes> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            contents[entry.path().lexically_relative(folder).generic_string()] =
                ReadFile(entry.path());
        }
    }
    return contents;
}

::testing::AssertionResult SameContents(const std::map<std::string, Bytes>& before,
                                        const std::map<std::string, Bytes>& after) {
    std::vector<std::string> before_names;
    std::vector<std::string> after_names;
    for (const auto& [name, bytes] : before) {
        before_names.push_back(name);
    }
    for (const auto& [name, bytes] : after) {
        after_names.push_back(name);
    }
    if (before_names != after_names) {
        return ::testing::AssertionFailure()
               << "files before: " << Joined(before_names) << ", after: " << Joined(after_names);
    }
    for (const auto& [name, bytes] : before) {
        if (after.at(name) != bytes) {
            return ::testing::AssertionFailure()
                   << name << " changed: " << bytes.size() << " bytes before, "
                   << after.at(name).size() << " after";
        }
    }
    return ::testing::AssertionSuccess();
}

// One `filterhost: FILE: reason` line, exit 1 (2 before anything runs), and every file in the
// folder as it was.
TEST(FilterhostExe, FailuresReportTheFileAndLeaveNoOutput) {
    std::vector<FailureCase> cases = {
        {"missing input",
         "no_input",
         {"@/absent.bmp", "@/out.bmp"},
         "@/absent.bmp",
         "cannot open: "},
        // Taken relative to the current folder: the module beside the program must not answer
        // for it, as a bare name would make LoadLibrary search there first.
        {"module missing from the current folder",
         "relative_module",
         {"--module", "ripple.dll", "@/in.bmp", "@/out.bmp"},
         "ripple.dll",
         "cannot load module: "},
        {"no module beside the program",
         "no_module",
         {"@/in.bmp", "@/out.bmp"},
         "ripple.dll",
         "no module found beside filterhost",
         Setup::kProgramAlone},
        {"GIF output, which filterhost does not write",
         "gif_output",
         {"@/in.bmp", "@/out.gif"},
         "@/out.gif",
         "GIF output is not built into this filterhost",
         Setup::kPlain,
         2},
        // Fails at the very end, in MoveFileEx: the finished temporary file must go too.
        {"output in use",
         "output_in_use",
         {"@/in.bmp", "@/out.bmp"},
         "@/out.bmp",
         "cannot replace the file",
         Setup::kOutputInUse},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = FreshFolder(c.folder);
        const auto expand = [&](std::string text) {
            if (text.starts_with("@")) {
                text = Narrow(folder / text.substr(2));
            }
            return text;
        };
        WriteFile(folder / "in.bmp", WriteBmp(Input()));
        fs::path program = Filterhost();
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.setup == Setup::kProgramAlone) {
            fs::create_directory(folder / "alone");
            program = folder / "alone" / "filterhost.exe";
            fs::copy_file(Filterhost(), program);
        } else if (c.setup == Setup::kOutputInUse) {
            WriteFile(folder / "out.bmp", Bytes(100, 0x5A));
            held = CreateFileA(Narrow(folder / "out.bmp").c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        }
        const std::map<std::string, Bytes> before = Contents(folder);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) {
            arguments.push_back(expand(argument));
        }

        const RunResult result = RunProgram(program, arguments, folder);
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        EXPECT_EQ(result.exit_code, c.exit_code) << result;
        const std::string start = "filterhost: " + expand(c.file) + ": " + c.reason;
        EXPECT_TRUE(result.err.starts_with(start)) << "expected a line starting " << start << "\n"
                                                   << result;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(SameContents(before, Contents(folder)));
    }
}

// An original is replaced only when asked, whichever name leads to it: another letter case, a
// hard link. Without --overwrite: exit 2, one line, the folder as it was.
TEST(FilterhostExe, OriginalsAreReplacedOnlyWithOverwrite) {
    const fs::path folder = FreshFolder("originals");
    const Bytes original = WriteBmp(Input());
    WriteFile(folder / "in.bmp", original);
    ASSERT_TRUE(CreateHardLinkA(Narrow(folder / "hard.bmp").c_str(),
                                Narrow(folder / "in.bmp").c_str(), nullptr))
        << "error " << GetLastError();
    const std::string in = Narrow(folder / "in.bmp");
    const std::map<std::string, Bytes> before = Contents(folder);
    const struct {
        const char* name;
        std::string output;
    } cases[] = {{"the same name", in},
                 {"another letter case", Narrow(folder / "IN.BMP")},
                 {"a hard link", Narrow(folder / "hard.bmp")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = RunProgram(Filterhost(), {in, c.output}, folder);
        EXPECT_EQ(result.exit_code, 2u) << result;
        EXPECT_NE(result.err.find("itself; --overwrite replaces originals"), std::string::npos)
            << result;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
        EXPECT_TRUE(SameContents(before, Contents(folder)));
    }
    const RunResult replaced = RunProgram(Filterhost(), {"--overwrite", in, in}, folder);
    EXPECT_EQ(replaced.exit_code, 0u) << replaced;
    EXPECT_TRUE(IsBmpOf(Rippled(Input()), ReadFile(folder / "in.bmp")));
}

// A missing output folder below a missing one: one line naming it, before any picture is read,
// and status 2.
TEST(FilterhostExe, AMissingOutputFolderIsOneLine) {
    const fs::path folder = FreshFolder("no_output_folder");
    WriteFile(folder / "a.bmp", WriteBmp(Input()));
    WriteFile(folder / "b.bmp", WriteBmp(Input()));
    const RunResult result = RunProgram(Filterhost(),
                                        {Narrow(folder / "a.bmp"), Narrow(folder / "b.bmp"), "-o",
                                         Narrow(folder / "no/deeper/%s.bmp")},
                                        folder);
    EXPECT_EQ(result.exit_code, 2u) << result;
    EXPECT_EQ(result.err,
              "filterhost: " + Narrow(folder / "no/deeper") + ": no such folder to write into\n")
        << result;
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// A pattern's last folder is made in a folder that is there.
TEST(FilterhostExe, APatternsLastFolderIsMade) {
    const fs::path folder = FreshFolder("new_output_folder");
    WriteFile(folder / "a.bmp", WriteBmp(Input()));
    const RunResult result = RunProgram(
        Filterhost(), {Narrow(folder / "a.bmp"), "-o", Narrow(folder / "new/%s.bmp")}, folder);
    EXPECT_EQ(result.exit_code, 0u) << result;
    EXPECT_TRUE(IsBmpOf(Rippled(Input()), ReadFile(folder / "new/a.bmp")));
}

}  // namespace
