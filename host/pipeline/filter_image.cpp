#include "pipeline/filter_image.h"

#include <string>

namespace filterhost {

namespace {

// No limit applies: the input already passed one at the same size.
constexpr ImageLimits kNoLimit{~std::uint64_t{0}};

Status RunFilter(ImageFilter& filter, const Image& source, Image& destination) {
    const std::int32_t result =
        filter.Apply(source.width(), source.height(), source.pixels(), destination.pixels(), 0);
    if (result != 1) {
        return Failure{"the module's filter failed: Apply returned " + std::to_string(result)};
    }
    return {};
}

}  // namespace

Expected<Image> FilterImage(ImageFilter& filter, const Image& input) {
    const std::int32_t width = input.width();
    const std::int32_t height = input.height();
    Expected<Image> output = Image::Create(width, height, input.has_alpha(), kNoLimit);
    if (!output) {
        return output;
    }
    output->set_grey(input.is_grey());
    if (Status status = RunFilter(filter, input, *output); !status) {
        return status.failure();
    }
    if (!input.has_alpha()) {
        return output;
    }

    Expected<Image> grey = Image::Create(width, height, false, kNoLimit);
    if (!grey) {
        return grey;
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* a = input.AlphaRow(y);
        std::uint8_t* to = grey->Row(y);
        for (std::int32_t x = 0; x < width; ++x, to += 3) {
            to[0] = to[1] = to[2] = a[x];
        }
    }
    Expected<Image> warped = Image::Create(width, height, false, kNoLimit);
    if (!warped) {
        return warped;
    }
    if (Status status = RunFilter(filter, *grey, *warped); !status) {
        return status.failure();
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* from = warped->Row(y);
        std::uint8_t* a = output->AlphaRow(y);
        for (std::int32_t x = 0; x < width; ++x, from += 3) {
            a[x] = from[0];
        }
    }
    return output;
}

}  // namespace filterhost
