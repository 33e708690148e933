/*
 * Converts between a stored EXIF item and the bare TIFF structure, copying the bytes in both
 * directions.
 */
#include "metadata/bmff_exif.h"

#include <algorithm>
#include <cstring>

#include "support/byte_order.h"

namespace filterhost {

std::optional<std::vector<std::uint8_t>> ExifFromBmffItem(const std::uint8_t* bytes,
                                                          std::size_t size) {
    if (size < 4) {
        return std::nullopt;
    }
    const std::uint64_t offset = LoadBig32(bytes);
    // Summed in 64 bits, so an offset near 4 GiB cannot wrap past the checks below.
    std::uint64_t at = 4 + offset;
    // An offset of 0 that ignores the marker moves from 4 to 10; an offset of 6 already lands
    // there.
    if (at + 6 <= size && std::memcmp(bytes + at, "Exif\0\0", 6) == 0) {
        at += 6;
    }
    if (at + 4 > size) {
        return std::nullopt;
    }
    const std::uint8_t* tiff = bytes + at;
    if (std::memcmp(tiff, "II*\0", 4) != 0 && std::memcmp(tiff, "MM\0*", 4) != 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(tiff, bytes + size);
}

std::vector<std::uint8_t> BmffItemFromExif(const std::vector<std::uint8_t>& exif) {
    std::vector<std::uint8_t> item(4 + exif.size(), 0);
    std::copy(exif.begin(), exif.end(), item.begin() + 4);
    return item;
}

}  // namespace filterhost
