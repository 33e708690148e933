// Reads an input file whole, so that decoders work on bytes in memory.

#ifndef RIPPLE_HOST_INPUT_FILE_H
#define RIPPLE_HOST_INPUT_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "expected.h"

namespace filterhost {

Expected<std::vector<std::uint8_t>> ReadInputFile(const std::string& path);

}  // namespace filterhost

#endif  // RIPPLE_HOST_INPUT_FILE_H
