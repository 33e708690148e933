/*
 * Finds a TIFF's byte order and, in that order, decodes directory entries and encodes numbers.
 * Reading runs in steps: Open accepts the 8-byte header, TiffEntryCount confirms that a
 * directory's whole table lies inside the bytes, and after that ReadTiffEntry may read its
 * entries, checking for itself where each value lies. Read does no bounds check of its own.
 */
#include "metadata/tiff_directory.h"

#include <algorithm>
#include <iterator>

namespace filterhost {

std::optional<TiffBytes> TiffBytes::Open(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return std::nullopt;
    }
    if (data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) {
        return TiffBytes(data, size, true);
    }
    if (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42) {
        return TiffBytes(data, size, false);
    }
    return std::nullopt;
}

std::uint32_t TiffBytes::Read(std::size_t at, int size) const {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        // Takes the most significant byte first in both orders: the bytes 34 12, read
        // little-endian with size 2, give 0x12 and then 0x34, so 0x1234.
        value = value << 8 | data_[at + static_cast<std::size_t>(little_ ? size - 1 - i : i)];
    }
    return value;
}

void WriteTiffNumber(std::uint8_t* to, int size, std::uint32_t value, bool little) {
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (little ? i : size - 1 - i);
        to[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

int TiffTypeSize(std::uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

bool IsTiffStructureTag(std::uint16_t tag) {
    static constexpr std::uint16_t kStructure[] = {
        0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109, 0x010A,
        0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011C, 0x0122, 0x0123, 0x0124, 0x0125,
        0x0129, 0x012D, 0x013D, 0x0140, 0x0141, 0x0142, 0x0143, 0x0144, 0x0145, 0x014A, 0x014C,
        0x014D, 0x014E, 0x0150, 0x0152, 0x0153, 0x0154, 0x0155, 0x0156, 0x015B, 0x0200, 0x0201,
        0x0202, 0x0203, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209, 0x0211, 0x0212, 0x0213, 0x0214};
    return std::find(std::begin(kStructure), std::end(kStructure), tag) != std::end(kStructure);
}

TiffEntry ReadTiffEntry(const TiffBytes& tiff, std::size_t at) {
    TiffEntry entry;
    entry.tag = static_cast<std::uint16_t>(tiff.Read(at, 2));
    entry.type = static_cast<std::uint16_t>(tiff.Read(at + 2, 2));
    entry.count = tiff.Read(at + 4, 4);
    // Multiplied in 64 bits, as a count near 2^32 times 8 would wrap in 32.
    entry.size = std::uint64_t{entry.count} * static_cast<std::uint64_t>(TiffTypeSize(entry.type));
    // No values, or a type of unknown size: `value` stays unset, and callers skip the entry.
    if (entry.size == 0) {
        return entry;
    }
    // Values of up to 4 bytes lie in the entry's own last field, larger ones at the offset it
    // holds: two SHORTs are inline, three (6 bytes) are not.
    const std::uint64_t where = entry.size <= 4 ? at + 8 : tiff.Read(at + 8, 4);
    if (tiff.Holds(where, entry.size)) {
        entry.value = static_cast<std::size_t>(where);
    }
    return entry;
}

std::optional<std::size_t> TiffEntryCount(const TiffBytes& tiff, std::uint64_t at) {
    // An offset below 8 would point into the header; 0 is refused with them.
    if (at < 8 || !tiff.Holds(at, 2)) {
        return std::nullopt;
    }
    const std::size_t count = tiff.Read(static_cast<std::size_t>(at), 2);
    if (!tiff.Holds(at + 2, std::uint64_t{count} * kTiffEntryBytes)) {
        return std::nullopt;
    }
    return count;
}

}  // namespace filterhost
