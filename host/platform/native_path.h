// File names as the program holds them (UTF-8 on Windows, bytes elsewhere) to and from
// std::filesystem::path, and the few file calls the host makes by name.
//
// On Windows the program takes its arguments in UTF-16 and keeps them as UTF-8, so that a name
// with any letters survives; the Windows calls then get UTF-16 again, through these helpers,
// never through the ANSI code page. libstdc++'s path would read a narrow string as Latin-1 and
// write one as UTF-8, so the conversions are spelled out here. Elsewhere names are bytes and
// pass through.

#ifndef RIPPLE_HOST_NATIVE_PATH_H
#define RIPPLE_HOST_NATIVE_PATH_H

#include <cstdio>
#include <filesystem>
#include <string>

namespace filterhost {

std::filesystem::path PathFromNative(const std::string& name);
std::string NativeFromPath(const std::filesystem::path& path);

// std::fopen and std::remove by a name as the program holds it.
std::FILE* OpenFile(const std::string& name, const char* mode);
int RemoveFile(const std::string& name);

// The text two spellings of one file share once `resolved` has its links and ".." resolved:
// the name itself, or on Windows, where names ignore letter case, the name in lower case.
std::string NameForComparison(const std::filesystem::path& resolved);

// Whether `c` separates folders in a name: '/', and on Windows '\\' too.
bool IsPathSeparator(char c);

#if defined(_WIN32)
// UTF-8 to UTF-16 and back. A UTF-16 name with a lone surrogate, which Windows allows but
// Unicode does not, comes back with U+FFFD in its place.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
#endif

}  // namespace filterhost

#endif  // RIPPLE_HOST_NATIVE_PATH_H
