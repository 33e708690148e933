// Inflating a zlib stream through zlib, to at most a caller's limit: PNG's compressed chunks
// may claim any size, so the output never grows past what the caller can take.

#ifndef RIPPLE_HOST_ZLIB_INFLATE_H
#define RIPPLE_HOST_ZLIB_INFLATE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace filterhost {

// The inflated bytes, or nothing for a stream that is damaged, cut short, fails its Adler-32
// check, needs a preset dictionary, or would inflate to more than `limit` bytes.
std::optional<std::vector<std::uint8_t>> InflateZlib(const std::uint8_t* data, std::size_t size,
                                                     std::size_t limit);

}  // namespace filterhost

#endif  // RIPPLE_HOST_ZLIB_INFLATE_H
