#include <new>

#include "platform/input_file.h"

namespace filterhost {

const bool kStreamsSetAsideWhole = false;

// The C runtime's heap gives a block this large back to the system when it is freed.
void* MapInputBlock(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

void UnmapInputBlock(void* block, std::size_t) { ::operator delete(block); }

}  // namespace filterhost
