// How much memory a picture will need while it is processed, judged from its file before it is
// decoded, so that a batch can keep the pictures in memory at once within a budget.

#ifndef RIPPLE_HOST_PICTURE_COST_H
#define RIPPLE_HOST_PICTURE_COST_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "codecs/codec_interface.h"
#include "codecs/format_table.h"

namespace filterhost {

// The width and height the header of a file of `format` states, and the frames of an
// animation; nothing for no format or a header cut short. Only an estimate's input: the
// decoder checks for real.
std::optional<PictureSize> PeekPictureSize(const FormatInfo* format, const std::uint8_t* bytes,
                                           std::size_t size);

// What the host holds for a picture from reading its file to writing it as `output`, for every
// frame of an animation: the file itself, the decoded and the filtered picture with alpha, the
// alpha plane's trip through the filter, an encoder's copy and the encoder's own working memory,
// and the metadata the file may inflate to. `format` is what the file's content was recognised
// as (null for none), `head` the file's start, or all of it, and `file_size` its whole length.
// With no `output` known yet, the encoder that takes the most is counted.
std::uint64_t EstimatePictureMemory(const FormatInfo* format, const std::uint8_t* head,
                                    std::size_t head_size, std::uint64_t file_size,
                                    const FormatInfo* output = nullptr);

// How much of a file's start EstimatePictureMemory needs to find the picture's size in nearly
// every file: past JPEG's EXIF and profile segments to its frame header.
inline constexpr std::size_t kEstimateHeadBytes = std::size_t{1} << 20;

// Bytes a pixel in that estimate, before the encoder's own, for 8-bit and for 16-bit samples:
// at 16 bits every plane but the alpha plane's trip has a low-byte plane beside it, and the
// copies are twice as wide.
inline constexpr std::uint64_t kBytesPerPixelEstimate = 16;
inline constexpr std::uint64_t kBytesPerPixelEstimate16 = 32;

}  // namespace filterhost

#endif  // RIPPLE_HOST_PICTURE_COST_H
