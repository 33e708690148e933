/*
 * Converts between the UTF-8 strings the host passes around and the UTF-16 names Windows takes,
 * and opens, removes and compares files by such names. The path helpers go through the two string
 * converters, which size the result with a first call and fill it with a second.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <new>

#include "platform/native_path.h"

namespace filterhost {

std::wstring WideFromUtf8(const std::string& text) {
    // A length of zero is an error to MultiByteToWideChar, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // With an explicit length no terminator is counted: the two bytes C3 A9 give a size of 1.
    // Flags of 0 turn malformed UTF-8 into U+FFFD instead of failing.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::filesystem::path PathFromNative(const std::string& name) {
    return std::filesystem::path(WideFromUtf8(name));
}

std::string NativeFromPath(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

// Like the calls they stand for, these fail with errno rather than throw: the wide names are
// allocated, and RemoveFile runs in a noexcept clean-up.
std::FILE* OpenFile(const std::string& name, const char* mode) {
    try {
        return _wfopen(WideFromUtf8(name).c_str(), WideFromUtf8(mode).c_str());
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

int RemoveFile(const std::string& name) {
    try {
        return _wremove(WideFromUtf8(name).c_str());
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// The lowered name is for comparing only: "C:\Pics\A.PNG" becomes "c:\pics\a.png".
std::string NameForComparison(const std::filesystem::path& resolved) {
    // Windows file names ignore letter case.
    std::wstring wide = resolved.native();
    std::transform(wide.begin(), wide.end(), wide.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return NativeFromPath(std::filesystem::path(wide));
}

}  // namespace filterhost
