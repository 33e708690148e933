// How much memory a picture will need while it is processed, judged from its file before it is
// decoded, so that a batch can keep the pictures in memory at once within a budget.

#ifndef RIPPLE_HOST_PICTURE_COST_H
#define RIPPLE_HOST_PICTURE_COST_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace filterhost {

struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // 16 where the header states more than 8 bits a sample, which the host keeps as 16.
    std::uint32_t bits_per_sample = 8;
};

// The width and height a PNG, JPEG, BMP, GIF, WebP, TIFF or PNM file's header states, and for
// PNG, TIFF and PNM its sample depth; nothing for anything else or a header cut short. Only an
// estimate's input: the decoder checks for real.
std::optional<PictureSize> PeekPictureSize(const std::uint8_t* bytes, std::size_t size);

// What the host holds for the picture in `bytes` from decoding to writing: the file itself,
// the decoded and the filtered picture with alpha, the alpha plane's trip through the filter
// and a decoder's or an encoder's copy.
std::uint64_t EstimatePictureMemory(const std::uint8_t* bytes, std::size_t size);

// Bytes a pixel in that estimate, for 8-bit and for 16-bit samples: at 16 bits every plane
// but the alpha plane's trip has a low-byte plane beside it, and the copies are twice as wide.
inline constexpr std::uint64_t kBytesPerPixelEstimate = 16;
inline constexpr std::uint64_t kBytesPerPixelEstimate16 = 32;

}  // namespace filterhost

#endif  // RIPPLE_HOST_PICTURE_COST_H
