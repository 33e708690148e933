#include "platform/module_loader.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/native_path.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_error.h"
#else
#include <dlfcn.h>
#endif

namespace filterhost {

// The one place that knows the platform's loader.
class LibraryHandle {
  public:
#if defined(_WIN32)
    using Native = HMODULE;
#else
    using Native = void*;
#endif

    explicit LibraryHandle(Native native) : native_(native) {}
    ~LibraryHandle() {
#if defined(_WIN32)
        FreeLibrary(native_);
#else
        dlclose(native_);
#endif
    }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    static Expected<Native> Open(const std::string& path) {
#if defined(_WIN32)
        // The altered search path finds the module's own dependencies beside it.
        HMODULE native =
            LoadLibraryExW(WideFromUtf8(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (native == nullptr) {
            return Failure{LastErrorText()};
        }
        return native;
#else
        void* native = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (native == nullptr) {
            const char* reason = dlerror();
            return Failure{reason != nullptr ? reason : "unknown loader error"};
        }
        return native;
#endif
    }

    Expected<void*> Symbol(const char* name) const {
#if defined(_WIN32)
        FARPROC symbol = GetProcAddress(native_, name);
        if (symbol == nullptr) {
            return Failure{LastErrorText()};
        }
        return reinterpret_cast<void*>(symbol);
#else
        dlerror();
        void* symbol = dlsym(native_, name);
        if (symbol == nullptr) {
            const char* reason = dlerror();
            return Failure{reason != nullptr ? reason : std::string(name) + " is null"};
        }
        return symbol;
#endif
    }

  private:
#if defined(_WIN32)
    static std::string LastErrorText() { return LastWindowsErrorText(); }
#endif

    Native native_;
};

void FilterDeleter::operator()(FilterBase* filter) noexcept {
    // Slot 2, inside the module, which must still be loaded for it. It is what `delete filter`
    // calls through the destroying operator delete; called directly, Clang has no false
    // "non-virtual destructor" warning to give.
    if (filter != nullptr) {
        filter->Destroy(kDestroyFreeStorage);
    }
    library_.reset();
}

Expected<FilterModule> FilterModule::Load(const std::string& path) {
    // A bare name would make dlopen and LoadLibrary search the system's library folders.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(PathFromNative(path), error);
    if (error) {
        return Failure{"cannot load module: " + error.message()};
    }
    Expected<LibraryHandle::Native> native = LibraryHandle::Open(NativeFromPath(absolute));
    if (!native) {
        return Failure{"cannot load module: " + native.reason()};
    }
    auto library = std::make_shared<const LibraryHandle>(*native);
    Expected<void*> symbol = library->Symbol("CreateInstance");
    if (!symbol) {
        return Failure{"module has no CreateInstance export: " + symbol.reason()};
    }
    // The only way to turn a looked-up address into the function it is; POSIX requires it to
    // work.
    auto create = reinterpret_cast<CreateInstanceFunction>(*symbol);
    return FilterModule(path, std::move(library), create);
}

Expected<FilterPtr> FilterModule::CreateFilter() const {
    FilterBase* filter = create_();
    if (filter == nullptr) {
        return Failure{"the module's CreateInstance returned no filter"};
    }
    return FilterPtr(filter, FilterDeleter(library_));
}

}  // namespace filterhost
