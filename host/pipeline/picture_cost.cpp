#include "pipeline/picture_cost.h"

#include <algorithm>
#include <limits>

#include "codecs/format_table.h"
#include "metadata/metadata_limit.h"

namespace filterhost {

std::optional<PictureSize> PeekPictureSize(const FormatInfo* format, const std::uint8_t* bytes,
                                           std::size_t size) {
    if (format == nullptr) {
        return std::nullopt;
    }
    return format->peek(bytes, size);
}

namespace {

std::uint64_t MostEncoderBytesPerPixel() {
    std::uint64_t most = 0;
    for (const FormatInfo* row : Formats()) {
        most = std::max(most, row->encoder_bytes_per_pixel);
    }
    return most;
}

}  // namespace

std::uint64_t EstimatePictureMemory(const FormatInfo* format, const std::uint8_t* head,
                                    std::size_t head_size, std::uint64_t file_size,
                                    const FormatInfo* output) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::optional<PictureSize> picture = PeekPictureSize(format, head, head_size);
    // Without a size the decoder will most likely refuse the file soon; a multiple of its
    // length stands for an uncompressed picture.
    std::uint64_t pixels_bytes = file_size > kMax / 4 ? kMax : file_size * 4;
    if (picture) {
        // Sides are below 2^32, so their product cannot wrap; an animation holds every frame
        // whole.
        const std::uint64_t frame_pixels = picture->width * picture->height;
        const std::uint64_t frames = std::max<std::uint64_t>(picture->frames, 1);
        const std::uint64_t pixels = frames > kMax / frame_pixels ? kMax : frame_pixels * frames;
        const std::uint64_t per_pixel =
            (picture->bits_per_sample == 16 ? kBytesPerPixelEstimate16 : kBytesPerPixelEstimate) +
            (output != nullptr ? output->encoder_bytes_per_pixel : MostEncoderBytesPerPixel());
        pixels_bytes = pixels > kMax / per_pixel ? kMax : pixels * per_pixel;
    }
    // Compressed metadata inflates at most 1032-fold (zlib's limit), and the decoder keeps no
    // more than twice the metadata limit of it while reading.
    constexpr std::uint64_t kMostInflation = 1032;
    const std::uint64_t metadata = std::min<std::uint64_t>(
        file_size > kMax / kMostInflation ? kMax : file_size * kMostInflation,
        2 * std::uint64_t{kMostMetadataBytes});
    const std::uint64_t held = pixels_bytes > kMax - metadata ? kMax : pixels_bytes + metadata;
    return held > kMax - file_size ? kMax : held + file_size;
}

}  // namespace filterhost
