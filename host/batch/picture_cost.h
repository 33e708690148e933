// How much memory a picture will need while it is processed, judged from its file before it is
// decoded, so that a batch can keep the pictures in memory at once within a budget.

#ifndef RIPPLE_HOST_PICTURE_COST_H
#define RIPPLE_HOST_PICTURE_COST_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "codecs/codec_interface.h"

namespace filterhost {

// The width and height the header of a file in any format of the table states, and the frames
// of an animation; nothing for
// anything else or a header cut short. Only an estimate's input: the decoder checks for real.
std::optional<PictureSize> PeekPictureSize(const std::uint8_t* bytes, std::size_t size);

// What the host holds for the picture in `bytes` from decoding to writing, for every frame of
// an animation: the file itself, the decoded and the filtered picture with alpha, the alpha
// plane's trip through the filter and an encoder's copy.
std::uint64_t EstimatePictureMemory(const std::uint8_t* bytes, std::size_t size);

// Bytes a pixel in that estimate.
inline constexpr std::uint64_t kBytesPerPixelEstimate = 16;

}  // namespace filterhost

#endif  // RIPPLE_HOST_PICTURE_COST_H
