/*
 * Sends a picture through the filter one plane at a time: colours first, then the low bytes of
 * 16-bit colours, then alpha. Each pass is a separate Apply call over the same width and height,
 * so the planes stay aligned only if the filter moves pixels the same way each time. The first
 * pass to fail ends the work, and the partly filled output is dropped.
 */
#include "pipeline/filter_image.h"

#include <string>

namespace filterhost {

namespace {

// No limit applies: the input already passed one at the same size.

Status RunFilter(ImageFilter& filter, std::int32_t width, std::int32_t height,
                 const std::uint8_t* source, std::uint8_t* destination) {
    const std::int32_t result = filter.Apply(width, height, source, destination, 0);
    // Only 1 is success; 0 fails just as a negative value does.
    if (result != 1) {
        return Failure{"the module's filter failed: Apply returned " + std::to_string(result),
                       ErrorKind::kFilter};
    }
    return {};
}

// The alpha plane through the filter as 24-bit pixels: (a, a, a) at 8 bits, (high, low, 0) at
// 16, so that one pass moves both bytes of a sample together.
Status FilterAlpha(ImageFilter& filter, const Image& input, Image& output) {
    const std::int32_t width = input.width();
    const std::int32_t height = input.height();
    const bool sixteen = input.bits_per_sample() == 16;
    // An 8-bit Image without alpha serves as scratch because it has the row layout the filter
    // takes.
    Expected<Image> packed = Image::Create(width, height, false, kNoPixelLimit);
    if (!packed) {
        return WithKind(packed.failure(), ErrorKind::kResources);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* a = input.AlphaRow(y);
        // An 8-bit picture has no low alpha plane, so no row pointer is formed from it.
        const std::uint8_t* low = sixteen ? input.LowAlphaRow(y) : nullptr;
        std::uint8_t* to = packed->Row(y);
        for (std::int32_t x = 0; x < width; ++x, to += 3) {
            to[0] = a[x];
            // A 16-bit alpha of 0x1234 is packed as (0x12, 0x34, 0), an 8-bit 0x80 as (0x80, 0x80,
            // 0x80).
            to[1] = sixteen ? low[x] : a[x];
            to[2] = sixteen ? 0 : a[x];
        }
    }
    Expected<Image> warped = Image::Create(width, height, false, kNoPixelLimit);
    if (!warped) {
        return WithKind(warped.failure(), ErrorKind::kResources);
    }
    if (Status status = RunFilter(filter, width, height, packed->pixels(), warped->pixels());
        !status) {
        return status;
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* from = warped->Row(y);
        std::uint8_t* a = output.AlphaRow(y);
        std::uint8_t* low = sixteen ? output.LowAlphaRow(y) : nullptr;
        for (std::int32_t x = 0; x < width; ++x, from += 3) {
            // At 8 bits the three channels went in equal, so the first is enough to read back.
            a[x] = from[0];
            if (sixteen) {
                low[x] = from[1];
            }
        }
    }
    return {};
}

}  // namespace

Expected<Image> FilterImage(ImageFilter& filter, const Image& input) {
    const std::int32_t width = input.width();
    const std::int32_t height = input.height();
    // Same depth and alpha as the input, so every plane read below has a matching one to write to.
    Expected<Image> output =
        Image::Create(width, height, input.has_alpha(), kNoPixelLimit, input.bits_per_sample());
    if (!output) {
        return WithKind(output.failure(), ErrorKind::kResources);
    }
    output->set_grey(input.is_grey());
    if (Status status = RunFilter(filter, width, height, input.pixels(), output->pixels());
        !status) {
        return status.failure();
    }
    // The low bytes share the stride and layout of the high ones, so they pass as an ordinary
    // picture.
    if (input.bits_per_sample() == 16) {
        if (Status status =
                RunFilter(filter, width, height, input.low_pixels(), output->low_pixels());
            !status) {
            return status.failure();
        }
    }
    if (input.has_alpha()) {
        if (Status status = FilterAlpha(filter, input, *output); !status) {
            return status.failure();
        }
    }
    return output;
}

}  // namespace filterhost
