#include "batch/picture_cost.h"

#include <algorithm>
#include <limits>

#include "codecs/format_table.h"

namespace filterhost {

std::optional<PictureSize> PeekPictureSize(const std::uint8_t* bytes, std::size_t size) {
    const std::optional<ImageFormat> format = FormatOfContent(bytes, size);
    if (!format) {
        return std::nullopt;
    }
    return FormatInfoOf(*format).peek(bytes, size);
}

std::uint64_t EstimatePictureMemory(const std::uint8_t* bytes, std::size_t size) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::optional<PictureSize> picture = PeekPictureSize(bytes, size);
    // Without a size the decoder will most likely refuse the file soon; a multiple of its
    // length stands for an uncompressed picture.
    std::uint64_t pixels_bytes = std::uint64_t{size} * 4;
    if (picture) {
        // Sides are below 2^32, so their product cannot wrap; an animation holds every frame
        // whole.
        const std::uint64_t frame_pixels = picture->width * picture->height;
        const std::uint64_t frames = std::max<std::uint64_t>(picture->frames, 1);
        const std::uint64_t pixels = frames > kMax / frame_pixels ? kMax : frame_pixels * frames;
        const std::uint64_t per_pixel =
            picture->bits_per_sample == 16 ? kBytesPerPixelEstimate16 : kBytesPerPixelEstimate;
        pixels_bytes = pixels > kMax / per_pixel ? kMax : pixels * per_pixel;
    }
    return pixels_bytes > kMax - size ? kMax : pixels_bytes + size;
}

}  // namespace filterhost
