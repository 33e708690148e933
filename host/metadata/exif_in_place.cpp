/*
 * Walks the entries of a TIFF block's first directory, collects the orientation and resolution,
 * and overwrites a few values in the same buffer. EditExifInPlace works in a fixed order: gather
 * the facts, reset the orientation and pixel sizes if asked, then blank the preview and clear its
 * link. The vector is never resized, so positions found in the first pass stay good for the later
 * writes. ExifOrientation makes the same walk but writes nothing. The helpers check an entry's
 * type and that its value is present before they touch its bytes.
 */
#include "metadata/exif_in_place.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "metadata/tiff_directory.h"

namespace filterhost {

namespace {

constexpr std::uint16_t kXResolutionTag = 282;
constexpr std::uint16_t kYResolutionTag = 283;
constexpr std::uint16_t kResolutionUnitTag = 296;
constexpr std::uint16_t kPixelXDimensionTag = 0xA002;
constexpr std::uint16_t kPixelYDimensionTag = 0xA003;

// Sets a one-value SHORT or LONG entry to `value` where the type holds it.
void SetDimension(std::vector<std::uint8_t>& exif, const TiffBytes& tiff, const TiffEntry& entry,
                  std::uint32_t value) {
    // An entry with no reachable value, or with several, is left as it is, since the write below
    // replaces exactly one number.
    if (!entry.value || entry.count != 1) {
        return;
    }
    // A width of 70,000 leaves a SHORT entry unchanged; storing its low 16 bits would claim 4,464.
    if (entry.type == kTiffShort && value <= 0xFFFF) {
        WriteTiffNumber(exif.data() + *entry.value, 2, value, tiff.little());
    } else if (entry.type == kTiffLong) {
        WriteTiffNumber(exif.data() + *entry.value, 4, value, tiff.little());
    }
}

std::optional<double> ReadRational(const TiffBytes& tiff, const TiffEntry& entry) {
    if (entry.type != kTiffRational || !entry.value) {
        return std::nullopt;
    }
    // The numerator comes first and the denominator four bytes after it. Dividing as double keeps
    // the fraction: 3001/10 gives 300.1.
    const double numerator = tiff.Read(*entry.value, 4);
    const double denominator = tiff.Read(*entry.value + 4, 4);
    // A zero on either side counts as no resolution, so a caller never sees an infinite or zero
    // density.
    if (denominator == 0 || numerator == 0) {
        return std::nullopt;
    }
    return numerator / denominator;
}

// Zeroes the JPEG preview that the directory at `preview` points at, where it lies inside the
// block.
void BlankPreview(std::vector<std::uint8_t>& exif, const TiffBytes& tiff, std::uint32_t preview) {
    constexpr std::uint16_t kPreviewOffsetTag = 0x0201;  // JPEGInterchangeFormat
    constexpr std::uint16_t kPreviewLengthTag = 0x0202;  // JPEGInterchangeFormatLength
    const std::optional<std::size_t> count = TiffEntryCount(tiff, preview);
    if (!count) {
        return;
    }
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> length;
    for (std::size_t i = 0; i < *count; ++i) {
        const TiffEntry entry = ReadTiffEntry(tiff, preview + 2 + i * kTiffEntryBytes);
        // The two tags may come in either order, so both values are collected before a byte is
        // blanked. A SHORT value is read as 2 bytes and a LONG as 4.
        if ((entry.tag == kPreviewOffsetTag || entry.tag == kPreviewLengthTag) &&
            entry.count == 1 && entry.value &&
            (entry.type == kTiffLong || entry.type == kTiffShort)) {
            const std::uint32_t value = tiff.Read(*entry.value, entry.type == kTiffLong ? 4 : 2);
            (entry.tag == kPreviewOffsetTag ? offset : length) = value;
        }
    }
    // Both numbers come from the block itself, so the range is checked first; without that the
    // fill could write past the vector's end.
    if (offset && length && tiff.Holds(*offset, *length)) {
        std::fill_n(exif.begin() + *offset, *length, std::uint8_t{0});
    }
}

// The orientation an Orientation entry holds, 1 to 8, or 0.
int OrientationValue(const TiffBytes& tiff, const TiffEntry& entry) {
    if (entry.type != kTiffShort || !entry.value) {
        return 0;
    }
    const std::uint32_t value = tiff.Read(*entry.value, 2);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
}

}  // namespace

int ExifOrientation(const std::vector<std::uint8_t>& exif) {
    const std::optional<TiffBytes> tiff = TiffBytes::Open(exif.data(), exif.size());
    if (!tiff) {
        return 0;
    }
    const std::uint32_t first = tiff->Read(4, 4);
    const std::optional<std::size_t> count = TiffEntryCount(*tiff, first);
    // The two bytes skipped are the directory's entry count: a directory at 8 has its entries at
    // 10, 22, 34 and so on. With no count the loop never starts and the result is 0.
    for (std::size_t i = 0; count && i < *count; ++i) {
        const TiffEntry entry = ReadTiffEntry(*tiff, first + 2 + i * kTiffEntryBytes);
        if (entry.tag == kOrientationTag) {
            // The first Orientation entry decides, even when its value is unusable and gives 0.
            return OrientationValue(*tiff, entry);
        }
    }
    return 0;
}

// Both failures return before the first write, so a refused block comes back unchanged.
Expected<ExifFacts> EditExifInPlace(std::vector<std::uint8_t>& exif, bool reset_orientation,
                                    std::int32_t width, std::int32_t height) {
    const std::optional<TiffBytes> opened = TiffBytes::Open(exif.data(), exif.size());
    if (!opened) {
        return Failure{"EXIF block has no valid TIFF header"};
    }
    const TiffBytes& tiff = *opened;
    const std::uint32_t first = tiff.Read(4, 4);
    const std::optional<std::size_t> count = TiffEntryCount(tiff, first);
    if (!count) {
        // An offset below 8 would point into the TIFF header, so it is reported as outside. "Cut
        // short" means that the two count bytes are there but the directory still could not be
        // used.
        return Failure{std::string(first >= 8 && tiff.Holds(first, 2)
                                       ? "EXIF block's first directory is cut short"
                                       : "EXIF block's first directory lies outside it")};
    }
    ExifFacts facts;
    std::optional<double> x;
    std::optional<double> y;
    int unit = 2;  // inches, TIFF's default
    std::optional<TiffEntry> orientation;
    std::uint32_t exif_directory = 0;
    for (std::size_t i = 0; i < *count; ++i) {
        const TiffEntry entry = ReadTiffEntry(tiff, first + 2 + i * kTiffEntryBytes);
        switch (entry.tag) {
            case kOrientationTag:
                // The entry is kept even when its value is out of range: a 9 is reported as
                // orientation 0, yet a reset still turns it into 1.
                if (entry.type == kTiffShort && entry.value) {
                    facts.orientation = OrientationValue(tiff, entry);
                    orientation = entry;
                }
                break;
            case kXResolutionTag:
                x = ReadRational(tiff, entry);
                break;
            case kYResolutionTag:
                y = ReadRational(tiff, entry);
                break;
            case kResolutionUnitTag:
                if (entry.type == kTiffShort && entry.value) {
                    unit = static_cast<int>(tiff.Read(*entry.value, 2));
                }
                break;
            case kExifDirectoryTag:
                if ((entry.type == kTiffLong || entry.type == kTiffIfd) && entry.count == 1 &&
                    entry.value) {
                    exif_directory = tiff.Read(*entry.value, 4);
                }
                break;
            default:
                break;
        }
    }
    if (x && y && std::isfinite(*x) && std::isfinite(*y)) {
        // Any unit other than 1 or 3, a meaningless 7 included, is taken as inches.
        facts.resolution = Resolution{unit == 3   ? Resolution::Unit::kCentimetre
                                      : unit == 1 ? Resolution::Unit::kNone
                                                  : Resolution::Unit::kInch,
                                      *x, *y};
    }
    if (reset_orientation) {
        if (orientation) {
            WriteTiffNumber(exif.data() + *orientation->value, 2, 1, tiff.little());
        }
        // Orientations 5 to 8 swap the sides. A stored 4000 x 3000 picture with orientation 6 is
        // 3000 x 4000 once upright. The test uses the value read earlier, which the write of 1
        // above does not change.
        const bool turned = facts.orientation >= 5;
        const auto upright_width = static_cast<std::uint32_t>(turned ? height : width);
        const auto upright_height = static_cast<std::uint32_t>(turned ? width : height);
        if (const std::optional<std::size_t> photo = TiffEntryCount(tiff, exif_directory)) {
            for (std::size_t i = 0; i < *photo; ++i) {
                const TiffEntry entry =
                    ReadTiffEntry(tiff, exif_directory + 2 + i * kTiffEntryBytes);
                if (entry.tag == kPixelXDimensionTag) {
                    SetDimension(exif, tiff, entry, upright_width);
                } else if (entry.tag == kPixelYDimensionTag) {
                    SetDimension(exif, tiff, entry, upright_height);
                }
            }
        }
    }
    // The preview directory, unlinked; a table that ends at the block's end has no link. The
    // preview's own bytes are blanked too: unlinked, no reader shows them, but they would still
    // carry the unfiltered picture out in the file.
    if (const std::uint64_t next = first + 2 + *count * kTiffEntryBytes; tiff.Holds(next, 4)) {
        // The link has to be read before the next statement clears it, as it is the way to the
        // preview directory. For a directory at 8 with 10 entries it lies at 8 + 2 + 10 * 12 =
        // 130.
        BlankPreview(exif, tiff, tiff.Read(static_cast<std::size_t>(next), 4));
        WriteTiffNumber(exif.data() + next, 4, 0, tiff.little());
    }
    return facts;
}

}  // namespace filterhost
