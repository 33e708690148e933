// A BMP file's headers, read and checked against the file's length: the file header, any of
// the info headers writers use (OS/2 1.x and 2.x, Windows 3 to V5), bit masks and palette.

#ifndef RIPPLE_HOST_BMP_HEADER_H
#define RIPPLE_HOST_BMP_HEADER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

enum class BmpPixels {
    kPalette,   // 1, 2, 4 or 8 bits of colour index
    kRle8,      // run-length coded 8-bit indices
    kRle4,      // run-length coded 4-bit indices
    kRle24,     // OS/2 2.x run-length coded B, G, R
    kBgr24,     // B, G, R bytes
    kBitfields  // 16 or 32 bits split by four masks (BI_RGB ones included)
};

struct BmpPaletteEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct BmpHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;  // positive; top_down says which way the rows run
    bool top_down = false;
    std::uint32_t bits = 0;
    BmpPixels pixels = BmpPixels::kBgr24;
    std::uint32_t masks[4] = {};  // red, green, blue, alpha (0: none)
    std::vector<BmpPaletteEntry> palette;
    std::uint32_t pixel_offset = 0;  // from the start of the file
    // The length the pixel data must have: the rows, less the last row's padding that some
    // writers leave out. Zero for run-length coded data, whose length says nothing of the size.
    std::uint64_t pixel_bytes = 0;
    std::uint64_t file_stride = 0;  // bytes per row of uncompressed data
    std::optional<Resolution> resolution;
    std::vector<std::uint8_t> icc_profile;
    std::vector<std::string> notes;
};

// Reads the headers of the `size` bytes at `bytes`. Fails for a picture size `limits` refuse,
// and, with a reason that starts "cannot read BMP: ", for anything it does not read and for
// claims the file cannot hold. Allocates nothing the size of the picture.
Expected<BmpHeader> ReadBmpHeader(const std::uint8_t* bytes, std::size_t size,
                                  const ImageLimits& limits);

// The reason for a damaged BMP, in the form every BMP failure takes.
Failure BadBmp(const std::string& reason);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BMP_HEADER_H
