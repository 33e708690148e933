// BMP input files assembled byte by byte, for the BMP reader's tests on every platform.

#ifndef RIPPLE_TESTS_HOST_SUPPORT_BMP_WRITER_H
#define RIPPLE_TESTS_HOST_SUPPORT_BMP_WRITER_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "test_pictures.h"

namespace filterhost::test {

// Little-endian fields, as BMP stores them, at `at` in `bytes`.
void PutLittle16(Bytes& bytes, std::size_t at, std::uint32_t value);
void PutLittle32(Bytes& bytes, std::size_t at, std::uint32_t value);

// A BMP file as stored, field by field: whatever the values, even those a reader must refuse.
struct BmpLayout {
    std::uint32_t header_size = 40;  // 12, 16, 40, 52, 56, 64, 108 or 124
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: top-down
    std::uint32_t bits = 24;
    std::uint32_t compression = 0;
    // After a 40-byte header, or inside a longer one from its byte 40.
    std::vector<std::uint32_t> masks;
    // 3-byte entries in a 12-byte header, 4-byte ones otherwise.
    std::vector<std::array<std::uint8_t, 3>> palette;
    // The header's count of colours used; unset, the palette's size.
    std::optional<std::uint32_t> colours_used;
    std::uint32_t image_size = 0;  // the header's size of the pixel data; 0 leaves it unsaid
    Bytes pixels;                  // exactly as the file holds them
    std::int32_t x_per_metre = 0;
    std::int32_t y_per_metre = 0;
    std::uint32_t colour_space = 0;  // V4 and V5
    Bytes profile;                   // V5: placed after the pixels
    std::uint32_t planes = 1;
};
Bytes AssembleBmp(const BmpLayout& layout);

// BMP input of the kinds the host reads, assembled byte by byte.
struct BmpKind {
    int bits = 24;  // 8, 24 or 32
    bool top_down = false;
    std::uint32_t header_size = 40;  // 12, 40, 108 or 124
    std::uint32_t compression = 0;   // 0 BI_RGB, 3 BI_BITFIELDS
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    std::uint32_t palette_size = 0;  // 8-bit: colours stored; 0 writes 256
};
Bytes WriteBmp(const Picture& picture, const BmpKind& kind);
// What the host should decode that file to.
Picture ExpectedBmp(const Picture& picture, const BmpKind& kind);

}  // namespace filterhost::test

#endif  // RIPPLE_TESTS_HOST_SUPPORT_BMP_WRITER_H
