#include "batch/heap_reuse.h"

#include <climits>  // before the test: it brings the C library's own macros

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace filterhost {

void KeepFreedBlocksForReuse() {
#if defined(__GLIBC__)
    // No block of its own mapping (the mapping threshold cannot be set above 32 MiB, less than
    // one 12-megapixel picture), and no return of the heap's free top to the system.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    // One heap for every thread: a block one worker freed serves the next picture on any
    // other, where each thread's own heap would keep what its pictures once held, and a batch
    // would hold many times its budget.
    mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace filterhost
