// Loads the installed ripple module, prints its identifier list and ripples a small image.

#include <dlfcn.h>
#include <ripple/image_filter.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// The exit code is 0 only when Apply returns 1; a failed load, a missing symbol, a null filter or
// another result gives 1.
int main() {
    // RTLD_NOW makes an unresolved symbol fail here, not later in the middle of a call.
    void* module = dlopen(RIPPLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto create = reinterpret_cast<CreateInstanceFunction>(dlsym(module, "CreateInstance"));
    if (create == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    // Declared outside the block because the exit code needs it after the block's end has
    // destroyed the filter, whose code must still be loaded then.
    int result = 0;
    {
        std::unique_ptr<FilterBase> filter(create());  // the module frees it
        if (!filter) {
            return 1;
        }
        const std::int32_t width = 64;
        const std::int32_t height = 48;
        const std::size_t stride = PixelBuffer24Stride(width);
        std::vector<std::uint8_t> source(stride * height);
        std::vector<std::uint8_t> destination(stride * height);
        for (std::size_t i = 0; i < source.size(); ++i) {
            // The cast wraps modulo 256: byte 37 is 259, stored as 3.
            source[i] = static_cast<std::uint8_t>(i * 7);
        }
        result = filter->Apply(width, height, source.data(), destination.data(), 0);
        std::printf("%s %d\n", filter->GetIdList(), result);
    }
    dlclose(module);  // after the last filter is gone
    return result == 1 ? 0 : 1;
}
