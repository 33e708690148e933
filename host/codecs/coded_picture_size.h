// The picture size the parameter sets of an HEVC or AV1 stream declare, which is what its
// decoder allocates for, whatever the container says. Read from the configuration record and
// the stream as libheif hands both to the decoder.

#ifndef RIPPLE_HOST_CODED_PICTURE_SIZE_H
#define RIPPLE_HOST_CODED_PICTURE_SIZE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/heif_items.h"

namespace filterhost {

// The largest width and the largest height among the sequence parameter sets in `config` (an
// 'hvcC' body) and in `stream` (NAL units each after a 4-byte length); nothing without one.
std::optional<StoredSize> LargestHevcSize(const std::vector<std::uint8_t>& config,
                                          const std::vector<std::uint8_t>& stream);

// The same for AV1: the maximum frame size of each sequence header in `config` (an 'av1C'
// body) and in `stream` (OBUs).
std::optional<StoredSize> LargestAv1Size(const std::vector<std::uint8_t>& config,
                                         const std::vector<std::uint8_t>& stream);

}  // namespace filterhost

#endif  // RIPPLE_HOST_CODED_PICTURE_SIZE_H
