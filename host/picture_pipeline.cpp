/*
 * Adjusts a picture on either side of the filter. Before it, metadata is dropped on request; after
 * it, transparency is blended into a background colour when the output format cannot hold alpha.
 */
#include "picture_pipeline.h"

namespace filterhost {

namespace {

// (c × a + b × (255 − a)) / 255, rounded to nearest.
std::uint8_t Over(std::uint8_t colour, std::uint8_t background, std::uint8_t alpha) {
    // For colour 200 over 100 at alpha 128, the sum is 25600 + 12700 = 38300, and (38300 + 127) /
    // 255 gives 150.
    const unsigned sum = unsigned{colour} * alpha + unsigned{background} * (255u - alpha);
    return static_cast<std::uint8_t>((sum + 127u) / 255u);
}

}  // namespace

Status PrepareInput(DecodedPicture& picture, const PictureSettings& settings) {
    if (settings.strip) {
        picture.metadata = Metadata{};
    }
    return {};
}

void PrepareOutput(Image& image, ImageFormat format, const PictureSettings& settings) {
    if (!image.has_alpha() || FormatHoldsAlpha(format)) {
        return;
    }
    const Rgb& back = settings.background;
    const bool grey_background = back.r == back.g && back.g == back.b;
    for (std::int32_t y = 0; y < image.height(); ++y) {
        std::uint8_t* pixel = image.Row(y);
        const std::uint8_t* alpha = image.AlphaRow(y);
        for (std::int32_t x = 0; x < image.width(); ++x, pixel += 3) {
            pixel[0] = Over(pixel[0], back.r, alpha[x]);
            pixel[1] = Over(pixel[1], back.g, alpha[x]);
            pixel[2] = Over(pixel[2], back.b, alpha[x]);
        }
    }
    // Only after the loop, which still reads the alpha rows.
    image.DropAlpha();
    // Grey pixels blended with a coloured background are no longer grey, so both must be grey.
    image.set_grey(image.is_grey() && grey_background);
}

}  // namespace filterhost
