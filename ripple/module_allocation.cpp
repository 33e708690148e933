// The allocation operators the module uses, over the C runtime's heap: in builds whose DLL
// carries no C++ runtime (ripple/CMakeLists.txt). CreateInstance's nothrow new gives null when
// the heap is exhausted; DestroyAs frees through the plain delete.

#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

void operator delete(void* storage) noexcept { std::free(storage); }

void operator delete(void* storage, std::size_t) noexcept { std::free(storage); }
