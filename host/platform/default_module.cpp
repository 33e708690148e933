/*
 * Looks for the module in two places worked out from the running executable's folder, not from the
 * current directory, and turns a miss into an error naming both.
 */
#include "platform/default_module.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/executable_path.h"
#include "platform/native_path.h"

// Both set by the build: the module's file name, and the install tree's module folder
// relative to its program folder.
#ifndef FILTERHOST_MODULE_FILE_NAME
#error FILTERHOST_MODULE_FILE_NAME must name the module file
#endif
#ifndef FILTERHOST_INSTALLED_MODULE_FOLDER
#error FILTERHOST_INSTALLED_MODULE_FOLDER must give the installed module folder
#endif

namespace filterhost {

std::string DefaultModuleName() { return FILTERHOST_MODULE_FILE_NAME; }

Expected<std::string> FindDefaultModule() {
    Expected<std::filesystem::path> folder = ExecutableFolder();
    if (!folder) {
        return folder.failure();
    }
    // Order matters: a module beside the executable wins over the installed one. Normalising is
    // purely textual, so with a module folder of "../lib", "/opt/bin/../lib" becomes "/opt/lib" in
    // the result and in the message.
    const std::vector<std::filesystem::path> candidates = {
        *folder / FILTERHOST_MODULE_FILE_NAME,
        (*folder / FILTERHOST_INSTALLED_MODULE_FOLDER / FILTERHOST_MODULE_FILE_NAME)
            .lexically_normal(),
    };
    std::string looked;
    for (const std::filesystem::path& candidate : candidates) {
        // With an error code, a candidate that cannot be examined counts as absent and the search
        // goes on, where the other overload would throw.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return NativeFromPath(candidate);
        }
        looked += (looked.empty() ? "" : " and ") + NativeFromPath(candidate.parent_path());
    }
    return Failure{"no module found beside filterhost (looked in " + looked +
                   "); name one with --module PATH"};
}

}  // namespace filterhost
