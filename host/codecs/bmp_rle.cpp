#include "codecs/bmp_rle.h"

#include <algorithm>
#include <string>

#include "codecs/bmp_header.h"

namespace filterhost {

namespace {

// One pixel of a run's colour or of a literal stretch: 4-bit pixels take the high nibble
// first.
std::uint32_t Pixel(const std::uint8_t* colour, int bits, std::int32_t i) {
    switch (bits) {
        case 4:
            return (i % 2 == 0 ? colour[i / 2] >> 4 : colour[i / 2]) & 0x0F;
        case 8:
            return colour[i];
        default:  // 24: B, G, R
            return std::uint32_t{colour[3 * i + 2]} << 16 | std::uint32_t{colour[3 * i + 1]} << 8 |
                   colour[3 * i];
    }
}

}  // namespace

Status ExpandBmpRle(const std::uint8_t* data, std::size_t size, int bits, std::int32_t width,
                    std::int32_t height, const RlePixelSink& sink) {
    const std::size_t run_colour = bits == 24 ? 3 : 1;  // bytes of colour after a run's count
    std::int64_t x = 0;
    std::int64_t row = 0;
    std::size_t at = 0;
    const auto where = [&] {
        return " at row " + std::to_string(row) + ", column " + std::to_string(x);
    };
    // `what` names the pixels: "5 literal pixels".
    const auto pixels_fit = [&](std::int64_t count, const std::string& what) -> Status {
        if (row >= height) {
            return BadBmp("run-length coded pixels go past the last row");
        }
        if (count > width - x) {
            return BadBmp(what + where() + " go past the end of the " + std::to_string(width) +
                          "-pixel row");
        }
        return {};
    };

    while (true) {
        if (size - at < 2) {
            if (row >= height) {
                return {};  // every row ended; the end-of-picture code is implied
            }
            return BadBmp("run-length coded data ends" + where() +
                          ", before the end-of-picture code");
        }
        const std::uint32_t count = data[at];
        if (count > 0) {
            if (size - at - 1 < run_colour) {
                return BadBmp("run-length coded data ends inside a run" + where());
            }
            if (row >= height) {
                return BadBmp("run-length coded pixels go past the last row");
            }
            // Writers that pad odd rows (ImageMagick's RLE8 among them) let a run reach past the
            // row's end; readers keep the part inside the row, and so does this one.
            const std::int64_t inside = std::min<std::int64_t>(count, width - x);
            const std::uint8_t* colour = data + at + 1;
            at += 1 + run_colour;
            for (std::int64_t i = 0; i < inside; ++i) {
                // A run repeats its one colour (RLE4: its two nibbles in turn).
                sink(static_cast<std::int32_t>(x + i), static_cast<std::int32_t>(row),
                     Pixel(colour, bits, bits == 4 ? static_cast<std::int32_t>(i % 2) : 0));
            }
            x += inside;
            continue;
        }
        const std::uint32_t code = data[at + 1];
        at += 2;
        if (code == 0) {  // end of row
            x = 0;
            ++row;
        } else if (code == 1) {  // end of picture
            return {};
        } else if (code == 2) {  // move
            if (size - at < 2) {
                return BadBmp("run-length coded data ends inside a move" + where());
            }
            x += data[at];
            row += data[at + 1];
            at += 2;
            if (x > width || row > height || (row == height && x > 0)) {
                return BadBmp("a move goes outside the picture, to row " + std::to_string(row) +
                              ", column " + std::to_string(x));
            }
        } else {  // `code` literal pixels
            const std::size_t bytes = (code * static_cast<std::size_t>(bits) + 7) / 8;
            const std::size_t padded = bytes + bytes % 2;
            if (size - at < bytes) {
                return BadBmp("run-length coded data ends inside " + std::to_string(code) +
                              " literal pixels" + where());
            }
            if (Status fits = pixels_fit(code, std::to_string(code) + " literal pixels"); !fits) {
                return fits;
            }
            for (std::uint32_t i = 0; i < code; ++i) {
                sink(static_cast<std::int32_t>(x + i), static_cast<std::int32_t>(row),
                     Pixel(data + at, bits, static_cast<std::int32_t>(i)));
            }
            x += code;
            // The padding byte of the last literal stretch may be missing.
            at += std::min(padded, size - at);
        }
    }
}

}  // namespace filterhost
