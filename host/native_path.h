// File names as the program gets them (its arguments, the C runtime, the narrow Windows calls)
// to and from std::filesystem::path.
//
// On Windows those names are in the ANSI code page, while libstdc++'s path reads a narrow
// string as Latin-1 and writes one as UTF-8: a name with a letter outside ASCII would come
// back from a round trip as a different name. Elsewhere the names are bytes and pass through.

#ifndef RIPPLE_HOST_NATIVE_PATH_H
#define RIPPLE_HOST_NATIVE_PATH_H

#include <filesystem>
#include <string>

namespace filterhost {

std::filesystem::path PathFromNative(const std::string& name);
std::string NativeFromPath(const std::filesystem::path& path);

}  // namespace filterhost

#endif  // RIPPLE_HOST_NATIVE_PATH_H
