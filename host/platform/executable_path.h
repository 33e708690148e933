// Where the running program lives, so that it can find the module installed beside it.

#ifndef RIPPLE_HOST_EXECUTABLE_PATH_H
#define RIPPLE_HOST_EXECUTABLE_PATH_H

#include <filesystem>

#include "picture/expected.h"

namespace filterhost {

// The folder holding the running executable, with symbolic links resolved.
Expected<std::filesystem::path> ExecutableFolder();

}  // namespace filterhost

#endif  // RIPPLE_HOST_EXECUTABLE_PATH_H
