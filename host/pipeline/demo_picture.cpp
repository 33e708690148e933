#include "pipeline/demo_picture.h"

namespace filterhost {

namespace {

constexpr std::int32_t kCell = 32;
constexpr std::int32_t kLine = 2;

struct Rgb {
    std::uint8_t r, g, b;
};

// A fully saturated hue, `h` from 0 to 1535 round the colour wheel; integers only, so the
// picture is the same on every machine.
Rgb Hue(std::int32_t h) {
    const std::int32_t sector = h / 256;
    const auto up = static_cast<std::uint8_t>(h % 256);
    const auto down = static_cast<std::uint8_t>(255 - h % 256);
    switch (sector % 6) {
        case 0:
            return {255, up, 0};
        case 1:
            return {down, 255, 0};
        case 2:
            return {0, 255, up};
        case 3:
            return {0, down, 255};
        case 4:
            return {up, 0, 255};
        default:
            return {255, 0, down};
    }
}

// Mixes `c` towards white (positive `amount`) or black (negative), amount in 1/256ths.
std::uint8_t Shade(std::uint8_t c, std::int32_t amount) {
    if (amount >= 0) {
        return static_cast<std::uint8_t>(c + (255 - c) * amount / 256);
    }
    return static_cast<std::uint8_t>(c * (256 + amount) / 256);
}

}  // namespace

Expected<Image> MakeDemoPicture() {
    Expected<Image> created = Image::Create(kDemoWidth, kDemoHeight, false, ImageLimits{});
    if (!created) {
        return created;
    }
    Image& image = *created;
    const std::int32_t columns = kDemoWidth / kCell;
    const std::int32_t rows = kDemoHeight / kCell + 1;
    for (std::int32_t y = 0; y < kDemoHeight; ++y) {
        std::uint8_t* pixel = image.Row(y);
        const std::int32_t row = y / kCell;
        for (std::int32_t x = 0; x < kDemoWidth; ++x, pixel += 3) {
            const std::int32_t column = x / kCell;
            Rgb colour{24, 24, 32};  // grid lines
            if (x % kCell >= kLine && y % kCell >= kLine) {
                // Hue runs across the columns, light to dark down the rows, and neighbouring
                // squares alternate in brightness so that each edge stands out.
                colour = Hue(column * 1536 / columns);
                const std::int32_t amount = 160 - row * 300 / rows + ((row + column) % 2) * 40;
                colour = {Shade(colour.r, amount), Shade(colour.g, amount),
                          Shade(colour.b, amount)};
            }
            pixel[0] = colour.r;
            pixel[1] = colour.g;
            pixel[2] = colour.b;
        }
    }
    return created;
}

}  // namespace filterhost
