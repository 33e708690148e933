/*
 * Asks Windows for the running program's full name, enlarging the buffer until the name fits, then
 * drops the file name.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/executable_path.h"
#include "platform/windows_error.h"

namespace filterhost {

Expected<std::filesystem::path> ExecutableFolder() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return Failure{"cannot find the executable: " + LastWindowsErrorText()};
        }
        // A length equal to the buffer's size means truncation: 260 of 260 fails this test and the
        // buffer grows to 520.
        if (length < name.size()) {
            return std::filesystem::path(std::wstring(name.data(), length)).parent_path();
        }
        name.resize(name.size() * 2);  // the name was cut short
    }
}

}  // namespace filterhost
