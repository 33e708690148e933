/*
 * Passes names through as bytes, without conversion, since a POSIX path already stores a narrow
 * string.
 */
#include "platform/native_path.h"

namespace filterhost {

std::filesystem::path PathFromNative(const std::string& name) { return name; }

std::string NativeFromPath(const std::filesystem::path& path) { return path.native(); }

std::FILE* OpenFile(const std::string& name, const char* mode) {
    return std::fopen(name.c_str(), mode);
}

int RemoveFile(const std::string& name) { return std::remove(name.c_str()); }

// Letter case is kept, so `A.png` and `a.png` compare as different names.
std::string NameForComparison(const std::filesystem::path& resolved) { return resolved.native(); }

bool IsPathSeparator(char c) { return c == '/'; }

}  // namespace filterhost
