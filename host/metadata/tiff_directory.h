// Reading a TIFF structure's directories from bytes (a TIFF file, or an EXIF block, which is
// one): the header's byte order, a directory's entries, and where each value lies, with every
// read checked against the bytes. Classic TIFF only; BigTIFF has 8-byte offsets.

#ifndef RIPPLE_HOST_TIFF_DIRECTORY_H
#define RIPPLE_HOST_TIFF_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace filterhost {

inline constexpr std::size_t kTiffEntryBytes = 12;

// The tags the host's EXIF and TIFF code looks for by number.
inline constexpr std::uint16_t kOrientationTag = 274;
inline constexpr std::uint16_t kExifDirectoryTag = 34665;
inline constexpr std::uint16_t kGpsDirectoryTag = 34853;

enum TiffType : std::uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffUndefined = 7,
    kTiffIfd = 13,
};

class TiffBytes {
  public:
    TiffBytes(const std::uint8_t* data, std::size_t size, bool little)
        : data_(data), size_(size), little_(little) {}

    // The byte order a classic TIFF header gives ("II*\0" little-endian, "MM\0*" big-endian),
    // or nothing for bytes that do not start with one.
    static std::optional<TiffBytes> Open(const std::uint8_t* data, std::size_t size);

    const std::uint8_t* data() const { return data_; }
    bool little() const { return little_; }
    bool Holds(std::uint64_t at, std::uint64_t size) const {
        return at <= size_ && size <= size_ - at;
    }
    // `size` bytes (1 to 4) at `at`, which the caller has checked with Holds.
    std::uint32_t Read(std::size_t at, int size) const;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool little_;
};

// Writes `value` as `size` bytes (1 to 4) at `to`, in the given byte order.
void WriteTiffNumber(std::uint8_t* to, int size, std::uint32_t value, bool little);

// The size of one value of a TIFF type; 0 for a type unknown to TIFF 6.
int TiffTypeSize(std::uint16_t type);

// One directory entry: its type, count, and where its values lie when they are inside.
struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t size = 0;            // count times the type's size
    std::optional<std::size_t> value;  // where the values start; nothing when outside
};

// The first directory's tags whose blocks a TIFF reader takes as metadata of their own: the
// description, XMP, IPTC, Photoshop's resources and the colour profile.
inline constexpr std::uint16_t kTiffMetadataTags[] = {270, 700, 33723, 34377, 34675};

// Whether a first directory's tag describes how the file's pixels are laid out and coded
// (sizes, samples, compression, strips, tiles, colour map, JPEG tables, …), so that it belongs
// to that file alone.
bool IsTiffStructureTag(std::uint16_t tag);

// The entry whose 12 bytes start at `at` (checked by the caller, through TiffEntryCount).
TiffEntry ReadTiffEntry(const TiffBytes& tiff, std::size_t at);

// The number of entries of the directory at `at`, or nothing when its table is not inside.
std::optional<std::size_t> TiffEntryCount(const TiffBytes& tiff, std::uint64_t at);

}  // namespace filterhost

#endif  // RIPPLE_HOST_TIFF_DIRECTORY_H
