#include "metadata/exif_in_place.h"

#include <cmath>
#include <cstddef>
#include <string>

namespace filterhost {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kXResolutionTag = 282;
constexpr std::uint16_t kYResolutionTag = 283;
constexpr std::uint16_t kResolutionUnitTag = 296;
constexpr std::uint16_t kExifDirectoryTag = 34665;
constexpr std::uint16_t kPixelXDimensionTag = 0xA002;
constexpr std::uint16_t kPixelYDimensionTag = 0xA003;

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kRational = 5;
constexpr std::uint16_t kIfd = 13;

constexpr std::size_t kEntryBytes = 12;

// The block with its byte order; every read and write is checked against its size.
class TiffBytes {
  public:
    TiffBytes(std::vector<std::uint8_t>& bytes, bool little) : bytes_(bytes), little_(little) {}

    bool Holds(std::uint64_t at, std::uint64_t size) const {
        return at <= bytes_.size() && size <= bytes_.size() - at;
    }
    std::uint32_t Read(std::size_t at, int size) const {
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            value = value << 8 | bytes_[at + static_cast<std::size_t>(little_ ? size - 1 - i : i)];
        }
        return value;
    }
    void Write(std::size_t at, int size, std::uint32_t value) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (little_ ? i : size - 1 - i);
            bytes_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
        }
    }

  private:
    std::vector<std::uint8_t>& bytes_;
    bool little_;
};

// One directory entry: its type, count and where its value lies, when that is inside the block.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::optional<std::size_t> value;
};

int TypeSize(std::uint16_t type) {
    switch (type) {
        case kShort:
            return 2;
        case kLong:
        case kIfd:
            return 4;
        case kRational:
            return 8;
        default:
            return 0;  // a type this reader never needs the value of
    }
}

Entry ReadEntry(const TiffBytes& tiff, std::size_t at) {
    Entry entry{static_cast<std::uint16_t>(tiff.Read(at, 2)),
                static_cast<std::uint16_t>(tiff.Read(at + 2, 2)),
                tiff.Read(at + 4, 4),
                {}};
    const std::uint64_t size = std::uint64_t{entry.count} * TypeSize(entry.type);
    if (size == 0) {
        return entry;
    }
    const std::uint64_t where = size <= 4 ? at + 8 : tiff.Read(at + 8, 4);
    if (tiff.Holds(where, size)) {
        entry.value = static_cast<std::size_t>(where);
    }
    return entry;
}

// The number of entries of the directory at `at`, or nothing when its table is not inside.
std::optional<std::size_t> EntryCount(const TiffBytes& tiff, std::uint64_t at) {
    if (at < 8 || !tiff.Holds(at, 2)) {
        return std::nullopt;
    }
    const std::size_t count = tiff.Read(static_cast<std::size_t>(at), 2);
    if (!tiff.Holds(at + 2, std::uint64_t{count} * kEntryBytes)) {
        return std::nullopt;
    }
    return count;
}

// Sets a one-value SHORT or LONG entry to `value` where the type holds it.
void SetDimension(TiffBytes& tiff, const Entry& entry, std::uint32_t value) {
    if (!entry.value || entry.count != 1) {
        return;
    }
    if (entry.type == kShort && value <= 0xFFFF) {
        tiff.Write(*entry.value, 2, value);
    } else if (entry.type == kLong) {
        tiff.Write(*entry.value, 4, value);
    }
}

std::optional<double> ReadRational(const TiffBytes& tiff, const Entry& entry) {
    if (entry.type != kRational || !entry.value) {
        return std::nullopt;
    }
    const double numerator = tiff.Read(*entry.value, 4);
    const double denominator = tiff.Read(*entry.value + 4, 4);
    if (denominator == 0 || numerator == 0) {
        return std::nullopt;
    }
    return numerator / denominator;
}

}  // namespace

Expected<ExifFacts> EditExifInPlace(std::vector<std::uint8_t>& exif, bool reset_orientation,
                                    std::int32_t width, std::int32_t height) {
    const bool little =
        exif.size() >= 8 && exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0;
    const bool big =
        exif.size() >= 8 && exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42;
    if (!little && !big) {
        return Failure{"EXIF block has no valid TIFF header"};
    }
    TiffBytes tiff(exif, little);
    const std::uint32_t first = tiff.Read(4, 4);
    const std::optional<std::size_t> count = EntryCount(tiff, first);
    if (!count) {
        return Failure{std::string("EXIF block's first directory lies outside it")};
    }
    ExifFacts facts;
    std::optional<double> x;
    std::optional<double> y;
    int unit = 2;  // inches, TIFF's default
    std::optional<Entry> orientation;
    std::uint32_t exif_directory = 0;
    for (std::size_t i = 0; i < *count; ++i) {
        const Entry entry = ReadEntry(tiff, first + 2 + i * kEntryBytes);
        switch (entry.tag) {
            case kOrientationTag:
                if (entry.type == kShort && entry.value) {
                    const std::uint32_t value = tiff.Read(*entry.value, 2);
                    facts.orientation = value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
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
                if (entry.type == kShort && entry.value) {
                    unit = static_cast<int>(tiff.Read(*entry.value, 2));
                }
                break;
            case kExifDirectoryTag:
                if ((entry.type == kLong || entry.type == kIfd) && entry.count == 1 &&
                    entry.value) {
                    exif_directory = tiff.Read(*entry.value, 4);
                }
                break;
            default:
                break;
        }
    }
    if (x && y && std::isfinite(*x) && std::isfinite(*y)) {
        facts.resolution = Resolution{unit == 3   ? Resolution::Unit::kCentimetre
                                      : unit == 1 ? Resolution::Unit::kNone
                                                  : Resolution::Unit::kInch,
                                      *x, *y};
    }
    if (reset_orientation) {
        if (orientation) {
            tiff.Write(*orientation->value, 2, 1);
        }
        const bool turned = facts.orientation >= 5;
        const auto upright_width = static_cast<std::uint32_t>(turned ? height : width);
        const auto upright_height = static_cast<std::uint32_t>(turned ? width : height);
        if (const std::optional<std::size_t> photo = EntryCount(tiff, exif_directory)) {
            for (std::size_t i = 0; i < *photo; ++i) {
                const Entry entry = ReadEntry(tiff, exif_directory + 2 + i * kEntryBytes);
                if (entry.tag == kPixelXDimensionTag) {
                    SetDimension(tiff, entry, upright_width);
                } else if (entry.tag == kPixelYDimensionTag) {
                    SetDimension(tiff, entry, upright_height);
                }
            }
        }
    }
    // The preview directory, unlinked; a table that ends at the block's end has no link.
    if (const std::uint64_t next = first + 2 + *count * kEntryBytes; tiff.Holds(next, 4)) {
        tiff.Write(static_cast<std::size_t>(next), 4, 0);
    }
    return facts;
}

}  // namespace filterhost
