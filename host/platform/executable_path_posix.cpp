/*
 * Asks the kernel, through /proc, which file this process is running, then strips the file name to
 * leave its folder.
 */
#include <system_error>

#include "platform/executable_path.h"

namespace filterhost {

Expected<std::filesystem::path> ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return Failure{"cannot find the executable: " + error.message()};
    }
    return self.parent_path();
}

}  // namespace filterhost
