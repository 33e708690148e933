// A C++ host built with -fsanitize=undefined (vptr check included) drives the loaded module
// through the header alone: each slot, delete, typeid and dynamic_cast. It links only if the
// header gives the type information those need, and passes only if the module's objects pass
// UBSan's dynamic type checks from outside the module.
//
//   ubsan_host MODULE

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "image_filter.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "ubsan_host: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return Fail("usage: ubsan_host MODULE");
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return Fail(dlerror());
    }
    auto create = reinterpret_cast<CreateInstanceFunction>(dlsym(module, "CreateInstance"));
    if (create == nullptr) {
        return Fail(dlerror());
    }
    int status = 0;
    {
        std::unique_ptr<FilterBase> filter(create());
        if (!filter) {
            return Fail("CreateInstance returned null");
        }
        if (filter->GetId() != 0x4C504952u) {
            status = Fail("GetId is not RIPL");
        }
        const char* list = filter->GetIdList();
        if (list == nullptr || std::strcmp(list, "RIPL;") != 0) {
            status = Fail("GetIdList is not \"RIPL;\"");
        }
        if (filter->FindNextSeparator("RIPL;WAVE;") == nullptr) {
            status = Fail("FindNextSeparator found no second entry");
        }
        const std::int32_t width = 33;
        const std::int32_t height = 17;
        std::vector<std::uint8_t> source(PixelBuffer24Stride(width) * height, 0x5A);
        std::vector<std::uint8_t> destination(source.size());
        if (filter->Apply(width, height, source.data(), destination.data(), 0) != 1) {
            status = Fail("Apply did not return 1");
        }
        ImageFilter* as_interface = filter.get();
        if (dynamic_cast<FilterBase*>(as_interface) != filter.get()) {
            status = Fail("dynamic_cast to FilterBase* failed");
        }
        if (typeid(*as_interface) == typeid(FilterBase)) {
            status = Fail("typeid gives the interface, not the module's class");
        }
        std::printf("%s %s\n", list, typeid(*as_interface).name());
    }
    std::unique_ptr<ImageFilter> other(create());  // freed through slot 2 as well
    other.reset();
    dlclose(module);
    return status;
}
