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

#include "apply_scalar.h"
#include "pixel_buffer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- files and folders --------------------------------------------------------------------

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path.string();
}

// An empty folder in the build tree, kept after a failure to look at: one for each case, so
// that no folder is removed just after a program ran from it, while Windows may still hold
// the program's file.
fs::path FreshFolder(const fs::path& name) {
    const fs::path folder = fs::absolute(fs::path(FILTERHOST_EXE_TEST_DIR) / name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return "{" + text + "}";
}

// The path in the ANSI code page, as the program's arguments and the C runtime spell it. (The
// narrow strings of libstdc++'s path are UTF-8 instead.)
std::string Narrow(const fs::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

// A folder name with letters outside ASCII that the ANSI code page can spell; empty when it can
// spell none of these.
std::wstring NonAsciiName() {
    for (const wchar_t* name : {L"caf\u00e9", L"\u0436\u0443\u043a", L"\u65e5\u672c"}) {
        BOOL lossy = FALSE;
        // Code pages such as UTF-8 take no default character, and so no flag for one.
        const bool utf8 = GetACP() == CP_UTF8;
        const int size = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, name, -1,
                                             nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
        if (size > 0 && !lossy) {
            return name;
        }
    }
    return {};
}

// ---- running the program ------------------------------------------------------------------

struct RunResult {
    DWORD exit_code = 0;
    std::string out;  // without the carriage returns of the C runtime's text mode
    std::string err;
};

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
    return os << "exit " << result.exit_code << "\nstdout: " << result.out
              << "\nstderr: " << result.err;
}

// One argument as the C runtime splits a command line: quoted, with the backslashes before a
// quote doubled.
std::string Quoted(const std::string& argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Runs `program` in `folder` with `arguments`, no input, and its output captured in files
// beside the folder, so that the folder holds only what the program itself left there.
RunResult RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                     const fs::path& folder) {
    RunResult result;
    std::string command_line = Quoted(Narrow(program));
    for (const std::string& argument : arguments) {
        command_line += ' ';
        command_line += Quoted(argument);
    }
    const fs::path out_path = folder.native() + L".stdout";
    const fs::path err_path = folder.native() + L".stderr";

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
    const HANDLE out = CreateFileA(Narrow(out_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inherit, CREATE_ALWAYS, 0, nullptr);
    const HANDLE err = CreateFileA(Narrow(err_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const bool handles =
        in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE;
    bool started = false;
    DWORD start_error = 0;
    // Wine now and then fails to start a process, before any of it runs, with an internal
    // error; another try starts it.
    for (int attempt = 1; handles; ++attempt) {
        started = CreateProcessA(Narrow(program).c_str(), command_line.data(), nullptr, nullptr,
                                 TRUE, 0, nullptr, Narrow(folder).c_str(), &startup, &process);
        start_error = started ? 0 : GetLastError();
        if (started || start_error != ERROR_INTERNAL_ERROR || attempt == 3) {
            break;
        }
        std::printf("CreateProcess: internal error, trying again\n");
        Sleep(200);
    }
    if (!handles) {
        start_error = GetLastError();
    }
    for (const HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    if (!started) {
        ADD_FAILURE() << "cannot run " << command_line << " (error " << start_error << ")";
        result.exit_code = ~DWORD{0};
        return result;
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << command_line << " did not finish within 60 s";
    }
    GetExitCodeProcess(process.hProcess, &result.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const Bytes out_bytes = ReadFile(out_path);
    const Bytes err_bytes = ReadFile(err_path);
    result.out = WithoutCarriageReturns(std::string(out_bytes.begin(), out_bytes.end()));
    result.err = WithoutCarriageReturns(std::string(err_bytes.begin(), err_bytes.end()));
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
}

fs::path Filterhost() { return fs::absolute(FILTERHOST_EXE); }

// ---- pictures -----------------------------------------------------------------------------

// R, G, B tightly packed, top row first.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes rgb;
};

// Each pixel holds its own index y * W + x, so a pixel taken from the wrong place shows, and
// the channels differ, so a swap of red and blue does too.
Picture IndexPicture(std::int32_t width, std::int32_t height) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height)};
    for (std::size_t i = 0; i < picture.rgb.size() / 3; ++i) {
        picture.rgb[3 * i] = static_cast<std::uint8_t>(i);
        picture.rgb[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        picture.rgb[3 * i + 2] = static_cast<std::uint8_t>(0x80 | (i >> 16));
    }
    return picture;
}

// The warp as the host applies it: the picture's rows top first in a PixelBuffer24.
Picture Rippled(const Picture& picture) {
    const std::size_t stride = static_cast<std::size_t>(ripple::RowStride(picture.width));
    const std::size_t row = 3 * static_cast<std::size_t>(picture.width);
    Bytes source(static_cast<std::size_t>(ripple::BufferBytes(picture.width, picture.height)));
    Bytes destination(source.size());
    for (std::int32_t y = 0; y < picture.height; ++y) {
        std::copy_n(picture.rgb.begin() + y * row, row, source.begin() + y * stride);
    }
    EXPECT_EQ(ripple::ApplyScalar(picture.width, picture.height, source.data(), destination.data()),
              1);
    Picture rippled{picture.width, picture.height, Bytes(picture.rgb.size())};
    for (std::int32_t y = 0; y < picture.height; ++y) {
        std::copy_n(destination.begin() + y * stride, row, rippled.rgb.begin() + y * row);
    }
    return rippled;
}

void Put(Bytes& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t Get(const Bytes& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

constexpr std::size_t kHeadersSize = 14 + 40;

std::size_t BmpStride(std::int32_t width) {
    return static_cast<std::size_t>(ripple::RowStride(width));
}

// A 24-bit bottom-up BMP, B, G, R in each pixel.
Bytes WriteBmp(const Picture& picture) {
    const std::size_t stride = BmpStride(picture.width);
    Bytes bytes(kHeadersSize + stride * picture.height, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    Put(bytes, 10, kHeadersSize, 4);
    Put(bytes, 14, 40, 4);
    Put(bytes, 18, static_cast<std::uint32_t>(picture.width), 4);
    Put(bytes, 22, static_cast<std::uint32_t>(picture.height), 4);
    Put(bytes, 26, 1, 2);
    Put(bytes, 28, 24, 2);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        std::uint8_t* to = bytes.data() + kHeadersSize + (picture.height - 1 - y) * stride;
        const std::uint8_t* from =
            picture.rgb.data() + 3 * static_cast<std::size_t>(y) * picture.width;
        for (std::int32_t x = 0; x < picture.width; ++x, to += 3, from += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    return bytes;
}

// Passes when `bytes` is a 24-bit uncompressed BMP of `expected`'s size and pixels; otherwise
// names the first field or pixel that differs and both values.
::testing::AssertionResult IsBmpOf(const Picture& expected, const Bytes& bytes) {
    if (bytes.size() < kHeadersSize || bytes[0] != 'B' || bytes[1] != 'M') {
        return ::testing::AssertionFailure() << "not a BMP file (" << bytes.size() << " bytes)";
    }
    const std::uint32_t offset = Get(bytes, 10, 4);
    const auto width = static_cast<std::int32_t>(Get(bytes, 18, 4));
    const auto height = static_cast<std::int32_t>(Get(bytes, 22, 4));
    const std::uint32_t bits = Get(bytes, 28, 2);
    const std::uint32_t compression = Get(bytes, 30, 4);
    if (width != expected.width || height != expected.height || bits != 24 || compression != 0) {
        return ::testing::AssertionFailure()
               << "header: expected " << expected.width << " x " << expected.height
               << " (bottom-up), 24 bits, compression 0; got " << width << " x " << height << ", "
               << bits << " bits, compression " << compression;
    }
    const std::size_t stride = BmpStride(width);
    if (offset < kHeadersSize || bytes.size() < offset + stride * height) {
        return ::testing::AssertionFailure()
               << "pixels at " << offset << " need " << stride * height << " bytes, the file has "
               << bytes.size();
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bytes.data() + offset + (height - 1 - y) * stride;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* e =
                expected.rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
            const std::uint8_t* a = row + 3 * x;
            if (e[0] != a[2] || e[1] != a[1] || e[2] != a[0]) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): expected RGB (" << int(e[0]) << ", "
                       << int(e[1]) << ", " << int(e[2]) << "), got (" << int(a[2]) << ", "
                       << int(a[1]) << ", " << int(a[0]) << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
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

// One `filterhost: FILE: reason` line, exit 1, and every file in the folder as it was.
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
        // Fails at the very end, in MoveFileEx: the finished temporary file must go too.
        {"output in use",
         "output_in_use",
         {"@/in.bmp", "@/out.bmp"},
         "@/out.bmp",
         "cannot replace the file",
         Setup::kOutputInUse},
    };
#if !FILTERHOST_WITH_PNG
    cases.push_back({"PNG output in a BMP-only build",
                     "png_output",
                     {"@/in.bmp", "@/out.png"},
                     "@/out.png",
                     "PNG output is not built into this filterhost"});
#endif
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
        EXPECT_EQ(result.exit_code, 1u) << result;
        const std::string start = "filterhost: " + expand(c.file) + ": " + c.reason;
        EXPECT_TRUE(result.err.starts_with(start)) << "expected a line starting " << start << "\n"
                                                   << result;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(SameContents(before, Contents(folder)));
    }
}

}  // namespace
