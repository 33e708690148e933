/*
 * Asks the operating system for the running program's own path, through a Windows call or the
 * /proc link elsewhere, and returns the folder holding it.
 */
#include "platform/executable_path.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/native_path.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_error.h"
#endif

namespace filterhost {

Expected<std::filesystem::path> ExecutableFolder() {
#if defined(_WIN32)
    std::vector<wchar_t> name(MAX_PATH);
    // Windows does not tell the needed length, so the buffer doubles until the name fits: 260,
    // 520, 1040 characters.
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return Failure{"cannot find the executable: " + LastWindowsErrorText()};
        }
        // A complete name's length leaves out the terminating null and so is below the buffer
        // size; a length equal to it means truncation.
        if (length < name.size()) {
            return std::filesystem::path(std::wstring(name.data(), length)).parent_path();
        }
        name.resize(name.size() * 2);  // the name was cut short
    }
#else
    // Where /proc is not mounted, the link cannot be read and this becomes a Failure instead of an
    // exception.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return Failure{"cannot find the executable: " + error.message()};
    }
    return self.parent_path();
#endif
}

}  // namespace filterhost
