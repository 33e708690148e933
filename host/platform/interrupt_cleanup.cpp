/*
 * Keeps one process-wide list of temporary files behind a mutex: normal code edits it through a
 * lock it already holds, while the interrupt path takes the mutex itself and empties the list.
 */
#include "platform/interrupt_cleanup.h"

#include <algorithm>
#include <vector>

#include "platform/native_path.h"

namespace filterhost {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::string> paths;
};

Registry& TheRegistry() {
    // Never destroyed: the cleanup may run while static destructors do.
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

void RemoveAllTemporaryFiles() {
    Registry& registry = TheRegistry();
    // Locked by hand because a guard would release the mutex on return, letting waiting threads
    // create files again.
    registry.mutex.lock();
    for (const std::string& path : registry.paths) {
        RemoveFile(path);
    }
    registry.paths.clear();
}

std::unique_lock<std::mutex> LockTemporaryFiles() {
    return std::unique_lock<std::mutex>(TheRegistry().mutex);
}

void RegisterTemporaryFile(const std::string& path, const std::unique_lock<std::mutex>&) {
    TheRegistry().paths.push_back(path);
}

void UnregisterTemporaryFile(const std::string& path, const std::unique_lock<std::mutex>&) {
    std::vector<std::string>& paths = TheRegistry().paths;
    // Removes one match, so a path registered twice needs two calls; an unknown path is ignored.
    const auto at = std::find(paths.begin(), paths.end(), path);
    if (at != paths.end()) {
        paths.erase(at);
    }
}

}  // namespace filterhost
