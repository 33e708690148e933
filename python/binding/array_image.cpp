/*
 * Copies an array's picture into an Image, has the filter run on that, and copies the result out
 * to an array. FilterArray drives it: it compares the two layouts, checks them, and only then
 * calls ImageFromArray, FilterImage and ImageToArray in turn. Both copies work row by row through
 * byte offsets from BytesOf, once for the high bytes and, for 16-bit samples, once more for the
 * low bytes, with alpha in planes of its own. The functions share no state beyond their arguments.
 */
#include "array_image.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "pipeline/filter_image.h"

namespace ripple_python {

namespace {

using filterhost::ErrorKind;
using filterhost::Expected;
using filterhost::Failure;
using filterhost::Image;
using filterhost::Status;

// Where, from a pixel's address, one byte of each plane of the Image is: the high or the low
// byte of the three colour samples (a grey array's one sample three times) and of alpha.
struct PixelBytes {
    // Offsets in bytes, negative where the channel stride is.
    std::int64_t colour[3] = {};
    // Filled for every layout, but read only where HasAlpha holds.
    std::int64_t alpha = 0;
};

bool HasAlpha(const ArrayLayout& layout) { return layout.channels == 2 || layout.channels == 4; }

// For little-endian 16-bit RGBA with a channel stride of 2, `high_byte` is 1: the high bytes are
// at 1, 3, 5 and alpha's at 7, the low ones at 0, 2, 4 and 6. For 1-byte samples the low offsets
// point past the sample, so callers must use them only when samples have 2 bytes.
PixelBytes BytesOf(const ArrayLayout& layout, bool low) {
    const std::int64_t byte = low ? 1 - layout.high_byte : layout.high_byte;
    auto channel = [&](std::int64_t c) { return c * layout.channel_stride + byte; };
    const bool grey = layout.channels <= 2;
    PixelBytes bytes;
    for (std::int64_t c = 0; c < 3; ++c) {
        bytes.colour[c] = channel(grey ? 0 : c);
    }
    // Alpha is the last channel: index 1 of 2, or 3 of 4.
    bytes.alpha = channel(layout.channels - 1);
    return bytes;
}

// Whether an array row's colour bytes lie as a PixelBuffer24 row's do, as in a C-ordered RGB
// array of bytes, so that a row is one memcpy.
bool IsPixelBuffer24Row(const ArrayLayout& layout, const PixelBytes& at) {
    // The stride test keeps out RGBA bytes, whose colours also lie at 0, 1 and 2 but repeat every
    // 4 bytes.
    return layout.pixel_stride == 3 && at.colour[0] == 0 && at.colour[1] == 1 && at.colour[2] == 2;
}

void GatherColours(const std::uint8_t* from, std::int64_t step, const PixelBytes& at,
                   std::int32_t width, std::uint8_t* to) {
    for (std::int32_t x = 0; x < width; ++x, from += step, to += 3) {
        to[0] = from[at.colour[0]];
        to[1] = from[at.colour[1]];
        to[2] = from[at.colour[2]];
    }
}

void ScatterColours(const std::uint8_t* from, std::int32_t width, std::uint8_t* to,
                    std::int64_t step, const PixelBytes& at) {
    // Touches three bytes of each pixel, so alpha and the other byte of 16-bit samples stay for
    // their own passes.
    for (std::int32_t x = 0; x < width; ++x, from += 3, to += step) {
        to[at.colour[0]] = from[0];
        to[at.colour[1]] = from[1];
        to[at.colour[2]] = from[2];
    }
}

// `count` bytes, `from_step` bytes apart, into bytes `to_step` apart.
void CopyStrided(const std::uint8_t* from, std::int64_t from_step, std::uint8_t* to,
                 std::int64_t to_step, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i, from += from_step, to += to_step) {
        *to = *from;
    }
}

void ColoursIn(const ArrayLayout& layout, const std::uint8_t* row, const PixelBytes& at,
               std::int32_t width, std::uint8_t* to) {
    // A grey layout has three equal offsets, so it never matches here, and GatherColours writes
    // its one sample three times.
    if (IsPixelBuffer24Row(layout, at)) {
        std::memcpy(to, row, 3 * static_cast<std::size_t>(width));
    } else {
        GatherColours(row, layout.pixel_stride, at, width, to);
    }
}

// A grey picture's R, G and B are equal; the array takes one of them.
void ColoursOut(const ArrayLayout& layout, const std::uint8_t* from, const PixelBytes& at,
                std::int32_t width, std::uint8_t* row) {
    if (layout.channels <= 2) {
        CopyStrided(from, 3, row + at.colour[0], layout.pixel_stride, width);
    } else if (IsPixelBuffer24Row(layout, at)) {
        std::memcpy(row, from, 3 * static_cast<std::size_t>(width));
    } else {
        ScatterColours(from, width, row, layout.pixel_stride, at);
    }
}

// Strides and `high_byte` are left out on purpose: a big-endian source may go to a little-endian
// destination.
bool SameSizes(const ArrayLayout& a, const ArrayLayout& b) {
    return a.height == b.height && a.width == b.width && a.channels == b.channels &&
           a.sample_bytes == b.sample_bytes;
}

}  // namespace

Status CheckArrayLayout(const ArrayLayout& layout) {
    if (layout.channels < 1 || layout.channels > 4) {
        return Failure{"expected 1 to 4 channels, got " + std::to_string(layout.channels),
                       ErrorKind::kUsage};
    }
    if (layout.sample_bytes != 1 && layout.sample_bytes != 2) {
        return Failure{
            "expected samples of 1 or 2 bytes, got " + std::to_string(layout.sample_bytes),
            ErrorKind::kUsage};
    }
    // Relies on the sample size checked above: 1-byte samples allow only 0, 2-byte ones 0 or 1.
    if (layout.high_byte < 0 || layout.high_byte >= layout.sample_bytes) {
        return Failure{"expected the high byte within the sample, got byte " +
                           std::to_string(layout.high_byte),
                       ErrorKind::kUsage};
    }
    if (layout.height < 0 || layout.width < 0) {
        return Failure{"expected sides of 0 or more", ErrorKind::kUsage};
    }
    // An empty picture passes whatever its other side is, so that side may not fit in 32 bits;
    // callers must stop before ImageFromArray narrows it.
    if (layout.height == 0 || layout.width == 0) {
        return {};
    }
    return filterhost::CheckImageSize(layout.width, layout.height, filterhost::kNoPixelLimit);
}

Expected<Image> ImageFromArray(const ArrayLayout& layout, const std::uint8_t* source) {
    const auto width = static_cast<std::int32_t>(layout.width);
    const auto height = static_cast<std::int32_t>(layout.height);
    const bool sixteen = layout.sample_bytes == 2;
    const bool alpha = HasAlpha(layout);
    Expected<Image> image =
        Image::Create(width, height, alpha, filterhost::kNoPixelLimit, sixteen ? 16 : 8);
    if (!image) {
        return WithKind(image.failure(), ErrorKind::kResources);
    }
    // The rows hold three samples a pixel even for a grey array, so the flag is taken from the
    // channel count.
    image->set_grey(layout.channels <= 2);
    const PixelBytes high = BytesOf(layout, false);
    const PixelBytes low = BytesOf(layout, true);
    for (std::int32_t y = 0; y < height; ++y) {
        // `source` is the address of row 0, not the lowest address: with a negative stride, later
        // rows lie before it. The product is 64-bit because the stride is.
        const std::uint8_t* row = source + y * layout.row_stride;
        ColoursIn(layout, row, high, width, image->Row(y));
        if (sixteen) {
            ColoursIn(layout, row, low, width, image->LowRow(y));
        }
        if (alpha) {
            CopyStrided(row + high.alpha, layout.pixel_stride, image->AlphaRow(y), 1, width);
            if (sixteen) {
                CopyStrided(row + low.alpha, layout.pixel_stride, image->LowAlphaRow(y), 1, width);
            }
        }
    }
    return image;
}

// The loops run over the image's sides, not the layout's, and the layout alone decides whether
// alpha and low planes are read, so the image must have them.
void ImageToArray(const Image& image, const ArrayLayout& layout, std::uint8_t* destination) {
    const std::int32_t width = image.width();
    const std::int32_t height = image.height();
    const bool sixteen = layout.sample_bytes == 2;
    const bool alpha = HasAlpha(layout);
    const PixelBytes high = BytesOf(layout, false);
    const PixelBytes low = BytesOf(layout, true);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = destination + y * layout.row_stride;
        ColoursOut(layout, image.Row(y), high, width, row);
        if (sixteen) {
            ColoursOut(layout, image.LowRow(y), low, width, row);
        }
        if (alpha) {
            CopyStrided(image.AlphaRow(y), 1, row + high.alpha, layout.pixel_stride, width);
            if (sixteen) {
                CopyStrided(image.LowAlphaRow(y), 1, row + low.alpha, layout.pixel_stride, width);
            }
        }
    }
}

Status FilterArray(ImageFilter& filter, const ArrayLayout& layout, const std::uint8_t* source,
                   const ArrayLayout& destination_layout, std::uint8_t* destination) {
    if (!SameSizes(layout, destination_layout)) {
        return Failure{"the destination's sizes differ from the source's", ErrorKind::kUsage};
    }
    // The sizes are equal by now, so the second layout can fail only on its `high_byte`.
    for (const ArrayLayout* checked : {&layout, &destination_layout}) {
        if (Status status = CheckArrayLayout(*checked); !status) {
            return status;
        }
    }
    // Returns before either pointer is used, and before ImageFromArray, which needs sides above 0.
    if (layout.height == 0 || layout.width == 0) {
        return {};
    }
    Expected<Image> input = ImageFromArray(layout, source);
    if (!input) {
        return input.failure();
    }
    Expected<Image> filtered = filterhost::FilterImage(filter, *input);
    if (!filtered) {
        // The kind tells this failure from ImageFromArray's, which comes back as kResources.
        return WithKind(filtered.failure(), ErrorKind::kFilter);
    }
    // The first write to `destination`: any failure above leaves the array as it was.
    ImageToArray(*filtered, destination_layout, destination);
    return {};
}

}  // namespace ripple_python
