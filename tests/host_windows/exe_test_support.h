// What filterhost.exe's tests share: folders, running the program with ANSI or UTF-16
// arguments, and a fixture picture. Pictures, whole files and the reference warp are the
// portable test support's (tests/host_support/test_pictures.h).

#ifndef RIPPLE_TESTS_HOST_WINDOWS_EXE_TEST_SUPPORT_H
#define RIPPLE_TESTS_HOST_WINDOWS_EXE_TEST_SUPPORT_H

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_pictures.h"

namespace exe_test {

namespace fs = std::filesystem;
using filterhost::test::Bytes;
using filterhost::test::Picture;
using filterhost::test::ReadFile;
using filterhost::test::Rippled;
using filterhost::test::SamePicture;
using filterhost::test::WriteFile;

// ---- folders ------------------------------------------------------------------------------

// An empty folder in the build tree, kept after a failure to look at: one for each case, so
// that no folder is removed just after a program ran from it, while Windows may still hold
// the program's file.
fs::path FreshFolder(const fs::path& name);

// The names in `folder` as the program spells them (UTF-8), sorted, and a list of names as
// "{a, b}".
std::vector<std::string> Names(const fs::path& folder);
std::string Joined(const std::vector<std::string>& names);

// The path in the ANSI code page, as a program's narrow arguments spell it. (The narrow
// strings of libstdc++'s path are UTF-8 instead.)
std::string Narrow(const fs::path& path);

// A folder name with letters outside ASCII that the ANSI code page can spell; empty when it can
// spell none of these.
std::wstring NonAsciiName();

// ---- running the program ------------------------------------------------------------------

struct RunResult {
    DWORD exit_code = 0;
    std::string out;  // without the carriage returns of the C runtime's text mode
    std::string err;
};

std::ostream& operator<<(std::ostream& os, const RunResult& result);

// Runs `program` in `folder` with `arguments`, no input, and its output captured in files
// beside the folder, so that the folder holds only what the program itself left there. The
// narrow arguments are in the ANSI code page, as CreateProcessA takes them.
RunResult RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                     const fs::path& folder);
RunResult RunProgramWide(const fs::path& program, const std::vector<std::wstring>& arguments,
                         const fs::path& folder);

fs::path Filterhost();

// Whether the program runs under Wine, whose codecs leave out some of what Windows' do.
bool RunningUnderWine();

// ---- pictures -----------------------------------------------------------------------------

// Each pixel holds its own index y * W + x, so a pixel taken from the wrong place shows, and
// the channels differ, so a swap of red and blue does too.
Picture IndexPicture(std::int32_t width, std::int32_t height);

}  // namespace exe_test

#endif  // RIPPLE_TESTS_HOST_WINDOWS_EXE_TEST_SUPPORT_H
