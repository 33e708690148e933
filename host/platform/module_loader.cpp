#include "platform/module_loader.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/native_path.h"

namespace filterhost {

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
    Expected<std::shared_ptr<const LibraryHandle>> opened =
        LibraryHandle::Open(NativeFromPath(absolute));
    if (!opened) {
        return Failure{"cannot load module: " + opened.reason()};
    }
    std::shared_ptr<const LibraryHandle> library = std::move(*opened);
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
