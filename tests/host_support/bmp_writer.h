// BMP input files assembled byte by byte, for the BMP reader's tests on every platform.

#ifndef RIPPLE_TESTS_HOST_SUPPORT_BMP_WRITER_H
#define RIPPLE_TESTS_HOST_SUPPORT_BMP_WRITER_H

#include <cstdint>

#include "test_pictures.h"

namespace filterhost::test {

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
