// Pictures' buffers are tens of megabytes. By default glibc maps each such block afresh and
// unmaps it when freed, so every picture of a batch faults in and the kernel zeroes all its
// pages again: a quarter of the time of a JPEG to JPEG run. Kept on the heap instead, a block
// freed by one picture serves the next at no cost. What the heap keeps is bounded by the memory
// budget of the batch, as it is what the pictures held at their peak.

#ifndef RIPPLE_HOST_HEAP_REUSE_H
#define RIPPLE_HOST_HEAP_REUSE_H

namespace filterhost {

// Call once, before any picture is allocated. Does nothing where the C library offers no such
// setting.
void KeepFreedBlocksForReuse();

}  // namespace filterhost

#endif  // RIPPLE_HOST_HEAP_REUSE_H
