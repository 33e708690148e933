// Reads an input file whole, so that decoders work on bytes in memory.

#ifndef RIPPLE_HOST_INPUT_FILE_H
#define RIPPLE_HOST_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Blocks from this size up are mapped from the system on their own, outside the heap: given
// back whole when freed, and, for a stream whose size is unknown, reserved at the most it may
// take without any of it being touched until it is read.
inline constexpr std::size_t kMappedInputBytes = std::size_t{64} << 20;

void* MapInputBlock(std::size_t bytes);  // null when the system has no room
void UnmapInputBlock(void* block, std::size_t bytes);

// Whether a stream's buffer is set aside at its limit at once: where the system commits memory
// only as it is touched.
extern const bool kStreamsSetAsideWhole;

// An allocator whose resize leaves new bytes unwritten: the file's bytes are about to go there,
// and zeroing them first would touch every page twice.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n >= kMappedInputBytes / sizeof(T)) {
            if (void* block = MapInputBlock(n * sizeof(T))) {
                return static_cast<T*>(block);
            }
            throw std::bad_alloc();
        }
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* block, std::size_t n) {
        if (n >= kMappedInputBytes / sizeof(T)) {
            UnmapInputBlock(block, n * sizeof(T));
            return;
        }
        std::allocator<T>::deallocate(block, n);
    }
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

using InputBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// The most bytes a file of pictures within `limits` can need: 8 bytes a pixel (16-bit RGBA
// stored uncompressed) and room for the metadata and the container around them. A longer file
// or stream is refused before it is read whole.
std::uint64_t MaxInputBytes(const ImageLimits& limits);

// Judges a file's first `signature_bytes` bytes (or all of a shorter one).
struct ContentCheck {
    std::size_t signature_bytes = 0;
    std::function<Status(const std::uint8_t* bytes, std::size_t size)> check;
};

// Reads the file at `path`, or standard input for "-", into `bytes`, whose memory is reused.
// Fails (kRead) without reading further once the file passes `max_bytes`, so a device or a
// pipe that never ends cannot exhaust memory, or once `content` rejects the first bytes of a
// pipe or device, so that one of no picture (/dev/zero) is not read up to `max_bytes` first.
Status ReadInputFile(const std::string& path, std::uint64_t max_bytes, InputBytes& bytes,
                     ContentCheck content = {});

// The start of a regular file and its whole size, so that what the picture will cost can be
// judged, and its memory set aside, before the file is read whole.
struct InputHead {
    InputBytes bytes;  // the first bytes, as many as were asked for or the file has
    std::uint64_t size = 0;
};

// The first `count` bytes of the regular file at `path`; nothing for standard input, a pipe or
// a device, or a file that cannot be read, where ReadInputFile then gives the reason.
std::optional<InputHead> PeekInputFile(const std::string& path, std::size_t count);

}  // namespace filterhost

#endif  // RIPPLE_HOST_INPUT_FILE_H
