/*
 * Converts file names between narrow strings and filesystem paths. On Windows each direction asks
 * the system converter twice, first for the length and then for the text; elsewhere the bytes pass
 * through unchanged.
 */
#include "native_path.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace filterhost {

#if defined(_WIN32)

std::filesystem::path PathFromNative(const std::string& name) {
    // Returns early because the Windows converter treats a length of zero as an error.
    if (name.empty()) {
        return {};
    }
    const int length = static_cast<int>(name.size());
    // The length is passed explicitly, so the size counts no terminator and the string gets
    // exactly the name's characters.
    const int size = MultiByteToWideChar(CP_ACP, 0, name.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), length, wide.data(), size);
    return std::filesystem::path(std::move(wide));
}

std::string NativeFromPath(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) {
        return {};
    }
    const int length = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, name.data(), size, nullptr, nullptr);
    return name;
}

#else

std::filesystem::path PathFromNative(const std::string& name) { return name; }

std::string NativeFromPath(const std::filesystem::path& path) { return path.native(); }

#endif

}  // namespace filterhost
