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
// plane's trip through the filter and a decoder's or an encoder's copy.
std::uint64_t EstimatePictureMemory(const std::uint8_t* bytes, std::size_t size);

// Bytes a pixel in that estimate, for 8-bit and for 16-bit samples: at 16 bits every plane
// but the alpha plane's trip has a low-byte plane beside it, and the copies are twice as wide.
inline constexpr std::uint64_t kBytesPerPixelEstimate = 16;
inline constexpr std::uint64_t kBytesPerPixelEstimate16 = 32;

}  // namespace filterhost

#endif  // RIPPLE_HOST_PICTURE_COST_H
