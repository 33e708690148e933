#include <sys/mman.h>

#include "platform/input_file.h"

namespace filterhost {

const bool kStreamsSetAsideWhole = true;

void* MapInputBlock(std::size_t bytes) {
    // Not counted against the system's commitment until touched, where the system allows.
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void UnmapInputBlock(void* block, std::size_t bytes) { munmap(block, bytes); }

}  // namespace filterhost
