/*
 * Wraps the dl calls in a handle owned by shared_ptr, so the library is closed when its last
 * holder goes.
 */
#include <dlfcn.h>

#include "platform/module_loader.h"

namespace filterhost {

Expected<std::shared_ptr<const LibraryHandle>> LibraryHandle::Open(const std::string& path) {
    // RTLD_NOW makes unresolved functions fail here instead of at their first call.
    void* native = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (native == nullptr) {
        const char* reason = dlerror();
        return Failure{reason != nullptr ? reason : "unknown loader error"};
    }
    return std::shared_ptr<const LibraryHandle>(new LibraryHandle(native));
}

LibraryHandle::~LibraryHandle() { dlclose(native_); }

Expected<void*> LibraryHandle::Symbol(const char* name) const {
    // Clears any older error, so the text read below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(native_, name);
    if (symbol == nullptr) {
        const char* reason = dlerror();
        return Failure{reason != nullptr ? reason : std::string(name) + " is null"};
    }
    return symbol;
}

}  // namespace filterhost
