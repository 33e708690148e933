/*
 * Wraps the Windows loader calls, keeping the module handle as a void pointer so that the shared
 * class needs no Windows types.
 */
#include <windows.h>

#include "platform/module_loader.h"
#include "platform/native_path.h"
#include "platform/windows_error.h"

namespace filterhost {

// `path` must be absolute, as FilterModule::Load makes it: Windows leaves the altered search
// undefined for a relative one.
Expected<std::shared_ptr<const LibraryHandle>> LibraryHandle::Open(const std::string& path) {
    // The altered search path finds the module's own dependencies beside it.
    HMODULE native =
        LoadLibraryExW(WideFromUtf8(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (native == nullptr) {
        return Failure{LastWindowsErrorText()};
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<const LibraryHandle>(new LibraryHandle(native));
}

LibraryHandle::~LibraryHandle() { FreeLibrary(static_cast<HMODULE>(native_)); }

Expected<void*> LibraryHandle::Symbol(const char* name) const {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(native_), name);
    if (symbol == nullptr) {
        return Failure{LastWindowsErrorText()};
    }
    return reinterpret_cast<void*>(symbol);
}

}  // namespace filterhost
