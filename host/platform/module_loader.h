// Loads a filter module and hands out its filters. The module stays loaded while any filter it
// made is alive, so it is always unloaded last, whatever order the host drops things in.

#ifndef RIPPLE_HOST_MODULE_LOADER_H
#define RIPPLE_HOST_MODULE_LOADER_H

#include <memory>
#include <string>

#include "image_filter.h"
#include "picture/expected.h"

namespace filterhost {

// A loaded shared library: the one place that knows the platform's loader (dlopen or
// LoadLibrary), in module_loader_posix.cpp and module_loader_windows.cpp.
class LibraryHandle {
  public:
    // Loads the library at `path`, taken as it stands; the failure is the loader's reason.
    static Expected<std::shared_ptr<const LibraryHandle>> Open(const std::string& path);
    ~LibraryHandle();  // unloads it
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    // The address of the export `name`.
    Expected<void*> Symbol(const char* name) const;

  private:
    explicit LibraryHandle(void* native) : native_(native) {}
    void* native_;  // the platform's handle
};

// Frees a filter through its own slot 2, then lets go of the module that made it: at once, so
// that a FilterPtr that was reset no longer holds the module loaded.
class FilterDeleter {
  public:
    FilterDeleter() = default;
    explicit FilterDeleter(std::shared_ptr<const LibraryHandle> library)
        : library_(std::move(library)) {}
    void operator()(FilterBase* filter) noexcept;

  private:
    std::shared_ptr<const LibraryHandle> library_;
};

using FilterPtr = std::unique_ptr<FilterBase, FilterDeleter>;

class FilterModule {
  public:
    // Loads the module file at `path` and looks up CreateInstance. A relative path is taken
    // relative to the current folder, never searched for along the loader's library path.
    // The reason of a failure includes the loader's own.
    static Expected<FilterModule> Load(const std::string& path);

    // A new filter from CreateInstance; fails when it returns null.
    Expected<FilterPtr> CreateFilter() const;

    const std::string& path() const { return path_; }

  private:
    FilterModule(std::string path, std::shared_ptr<const LibraryHandle> library,
                 CreateInstanceFunction create)
        : path_(std::move(path)), library_(std::move(library)), create_(create) {}

    std::string path_;
    std::shared_ptr<const LibraryHandle> library_;
    CreateInstanceFunction create_;
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_MODULE_LOADER_H
