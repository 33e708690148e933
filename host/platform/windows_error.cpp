/*
 * Turns Windows error codes into UTF-8 text fit to end a one-line message.
 */
#include "platform/windows_error.h"

#include <windows.h>

#include <cstdio>

#include "platform/native_path.h"

namespace filterhost {

std::string WindowsErrorText(std::uint32_t code) {
    // FormatMessageW allocates the text and stores its address here, so it is copied out and then
    // released with LocalFree, which accepts null when the call failed.
    wchar_t* buffer = nullptr;
    // The user's language where the system has it, else whatever it has.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    // Also reached when trimming leaves nothing. Code 42 would give "error 0x0000002A".
    if (text.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "error 0x%08lX", static_cast<unsigned long>(code));
        return number;
    }
    return Utf8FromWide(text);
}

std::string LastWindowsErrorText() { return WindowsErrorText(GetLastError()); }

}  // namespace filterhost
