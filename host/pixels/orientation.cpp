#include "pixels/orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace filterhost {

namespace {

// No limit applies: the stored picture passed one with the same pixel count.

// Where the upright picture's pixel (x, y) is in the stored one, for a stored picture of w x h.
struct SourceOf {
    int orientation;
    std::int32_t w;
    std::int32_t h;

    void operator()(std::int32_t x, std::int32_t y, std::int32_t& sx, std::int32_t& sy) const {
        switch (orientation) {
            case 2:  // mirrored left to right
                sx = w - 1 - x, sy = y;
                return;
            case 3:  // turned half round
                sx = w - 1 - x, sy = h - 1 - y;
                return;
            case 4:  // mirrored top to bottom
                sx = x, sy = h - 1 - y;
                return;
            case 5:  // stored rows are the columns, left to right
                sx = y, sy = x;
                return;
            case 6:  // stored turned a quarter anticlockwise: its first row is the right side
                sx = y, sy = h - 1 - x;
                return;
            case 7:
                sx = w - 1 - y, sy = h - 1 - x;
                return;
            case 8:  // stored turned a quarter clockwise: its first row is the left side
                sx = w - 1 - y, sy = x;
                return;
            default:
                sx = x, sy = y;
                return;
        }
    }
};

}  // namespace

Expected<Image> TurnUpright(Image image, int orientation) {
    if (orientation < 2 || orientation > 8) {
        return image;
    }
    const std::int32_t w = image.width();
    const std::int32_t h = image.height();
    const bool swap = SwapsSides(orientation);
    const bool sixteen = image.bits_per_sample() == 16;
    Expected<Image> created = Image::Create(swap ? h : w, swap ? w : h, image.has_alpha(),
                                            kNoPixelLimit, image.bits_per_sample());
    if (!created) {
        return created;
    }
    Image& upright = *created;
    upright.set_grey(image.is_grey());
    const SourceOf source{orientation, w, h};
    // Rows of the upright picture in bands, so that a quarter turn reads the stored picture's
    // columns from a few cached lines rather than one line per pixel.
    constexpr std::int32_t kBand = 16;
    const std::int32_t out_w = upright.width();
    const std::int32_t out_h = upright.height();
    for (std::int32_t band = 0; band < out_h; band += kBand) {
        const std::int32_t band_end = std::min(out_h, band + kBand);
        for (std::int32_t x0 = 0; x0 < out_w; x0 += kBand) {
            const std::int32_t x_end = std::min(out_w, x0 + kBand);
            for (std::int32_t y = band; y < band_end; ++y) {
                std::uint8_t* to = upright.Row(y);
                for (std::int32_t x = x0; x < x_end; ++x) {
                    std::int32_t sx = 0;
                    std::int32_t sy = 0;
                    source(x, y, sx, sy);
                    const std::size_t to_at = 3 * static_cast<std::size_t>(x);
                    const std::size_t from_at = 3 * static_cast<std::size_t>(sx);
                    std::memcpy(to + to_at, image.Row(sy) + from_at, 3);
                    if (sixteen) {
                        std::memcpy(upright.LowRow(y) + to_at, image.LowRow(sy) + from_at, 3);
                    }
                    if (image.has_alpha()) {
                        upright.AlphaRow(y)[x] = image.AlphaRow(sy)[sx];
                        if (sixteen) {
                            upright.LowAlphaRow(y)[x] = image.LowAlphaRow(sy)[sx];
                        }
                    }
                }
            }
        }
    }
    return created;
}

}  // namespace filterhost
