// What filterhost.exe's tests share: folders, running the program, and a fixture picture.

#include "exe_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/native_path.h"

namespace exe_test {

// ---- folders ------------------------------------------------------------------------------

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
        names.push_back(filterhost::NativeFromPath(entry.path().filename()));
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

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
    return os << "exit " << result.exit_code << "\nstdout: " << result.out
              << "\nstderr: " << result.err;
}

namespace {

// One argument as the C runtime splits a command line: quoted, with the backslashes before a
// quote doubled.
template <class String>
String Quoted(const String& argument) {
    String quoted(1, '"');
    std::size_t backslashes = 0;
    for (const auto c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + String(1, '"');
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::wstring WideFromAnsi(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Printable(const std::wstring& text) { return filterhost::Utf8FromWide(text); }

}  // namespace

RunResult RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                     const fs::path& folder) {
    // As CreateProcessA would pass it on.
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) {
        wide.push_back(WideFromAnsi(argument));
    }
    return RunProgramWide(program, wide, folder);
}

RunResult RunProgramWide(const fs::path& program, const std::vector<std::wstring>& arguments,
                         const fs::path& folder) {
    RunResult result;
    std::wstring command_line = Quoted(program.native());
    for (const std::wstring& argument : arguments) {
        command_line += L' ';
        command_line += Quoted(argument);
    }
    const fs::path out_path = folder.native() + L".stdout";
    const fs::path err_path = folder.native() + L".stderr";

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
    const HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, 0, nullptr);
    const HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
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
        started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, folder.c_str(), &startup, &process);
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
        ADD_FAILURE() << "cannot run " << Printable(command_line) << " (error " << start_error
                      << ")";
        result.exit_code = ~DWORD{0};
        return result;
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << Printable(command_line) << " did not finish within 60 s";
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

bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ---- pictures -----------------------------------------------------------------------------

// Each pixel holds its own index y * W + x, so a pixel taken from the wrong place shows, and
// the channels differ, so a swap of red and blue does too.
Picture IndexPicture(std::int32_t width, std::int32_t height) {
    Picture picture{width, height, Bytes(3 * static_cast<std::size_t>(width) * height), {}};
    for (std::size_t i = 0; i < picture.rgb.size() / 3; ++i) {
        picture.rgb[3 * i] = static_cast<std::uint8_t>(i);
        picture.rgb[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        picture.rgb[3 * i + 2] = static_cast<std::uint8_t>(0x80 | (i >> 16));
    }
    return picture;
}

}  // namespace exe_test
