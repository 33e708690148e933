// EXIF as the ISO base media file formats (HEIF, JPEG XL) store it: a 4-byte big-endian offset
// to the TIFF header first, and some writers put JPEG's "Exif\0\0" between the two.

#ifndef RIPPLE_HOST_BMFF_EXIF_H
#define RIPPLE_HOST_BMFF_EXIF_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace filterhost {

// The TIFF structure in a stored EXIF item or box; nothing when it is not where the offset says.
std::optional<std::vector<std::uint8_t>> ExifFromBmffItem(const std::uint8_t* bytes,
                                                          std::size_t size);

// `exif` (TIFF header first) as a box holds it: a zero offset, then the structure.
std::vector<std::uint8_t> BmffItemFromExif(const std::vector<std::uint8_t>& exif);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BMFF_EXIF_H
