// filterhost's decoders on arbitrary bytes. A case ends in a picture within the pixel limit or
// in a reason; it never crashes or hangs, and libFuzzer's -malloc_limit_mb catches any single
// allocation past what the limit allows.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "codecs/image_codec.h"

namespace {
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;  // 4 Mpixel: 16 MB of buffers
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    filterhost::ImageLimits limits;
    limits.max_pixels = kMaxPixels;
    filterhost::Expected<filterhost::DecodedPicture> picture =
        filterhost::DecodeImage(data, size, limits);
    if (!picture.ok()) {
        if (picture.reason().empty()) {
            std::fprintf(stderr, "decoder failed without a reason\n");
            std::abort();
        }
        return 0;
    }
    const filterhost::Image* image = &picture->image;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(image->width()) * static_cast<std::uint64_t>(image->height());
    if (image->width() <= 0 || image->height() <= 0 || pixels > kMaxPixels) {
        std::fprintf(stderr, "decoded %dx%d past the limit\n", image->width(), image->height());
        std::abort();
    }
    // Read every colour byte and each row's last alpha byte, so the sanitizers see a buffer
    // smaller than its geometry.
    // A 16-bit picture's low-byte planes likewise.
    const bool sixteen = image->bits_per_sample() == 16;
    unsigned sum = 0;
    for (std::int32_t y = 0; y < image->height(); ++y) {
        const std::uint8_t* row = image->Row(y);
        const std::uint8_t* low = sixteen ? image->LowRow(y) : nullptr;
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(image->width()); ++i) {
            sum += row[i] + (sixteen ? low[i] : 0u);
        }
        if (image->has_alpha()) {
            sum += image->AlphaRow(y)[image->width() - 1];
            if (sixteen) {
                sum += image->LowAlphaRow(y)[image->width() - 1];
            }
        }
    }
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
