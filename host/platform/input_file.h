// Reads an input file whole, so that decoders work on bytes in memory.

#ifndef RIPPLE_HOST_INPUT_FILE_H
#define RIPPLE_HOST_INPUT_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/expected.h"
#include "pipeline/image.h"

namespace filterhost {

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
    Status (*check)(const std::uint8_t* bytes, std::size_t size) = nullptr;
};

// Reads the file at `path`, or standard input for "-", into `bytes`, whose memory is reused.
// Fails (kRead) without reading further once the file passes `max_bytes`, so a device or a
// pipe that never ends cannot exhaust memory, or once `content` rejects the first bytes of a
// pipe or device, so that one of no picture (/dev/zero) is not read up to `max_bytes` first.
Status ReadInputFile(const std::string& path, std::uint64_t max_bytes, InputBytes& bytes,
                     ContentCheck content = {});

}  // namespace filterhost

#endif  // RIPPLE_HOST_INPUT_FILE_H
