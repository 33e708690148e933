// Reads an input file whole, so that decoders work on bytes in memory.

#ifndef RIPPLE_HOST_INPUT_FILE_H
#define RIPPLE_HOST_INPUT_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "expected.h"
#include "image.h"

namespace filterhost {

// The most bytes a file of pictures within `limits` can need: 8 bytes a pixel (16-bit RGBA
// stored uncompressed) and room for the metadata and the container around them. A longer file
// or stream is refused before it is read whole.
std::uint64_t MaxInputBytes(const ImageLimits& limits);

// Fails without reading further once the file passes `max_bytes`, so a device or a pipe that
// never ends cannot exhaust memory.
Expected<std::vector<std::uint8_t>> ReadInputFile(const std::string& path,
                                                  std::uint64_t max_bytes);

}  // namespace filterhost

#endif  // RIPPLE_HOST_INPUT_FILE_H
