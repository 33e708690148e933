// A camera's EXIF between an EXIF block and a TIFF file's own directories, without exiv2: the
// first directory's camera tags (make, model, dates, …) and the EXIF, GPS and interoperability
// directories, copied entry by entry into a structure of their own, values turned into the
// byte order written. A maker note stays behind: most count their offsets from the start of
// the block, so that moved they would point at the wrong bytes; exiv2 alone knows how to
// move one.

#ifndef RIPPLE_HOST_TIFF_EXIF_H
#define RIPPLE_HOST_TIFF_EXIF_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "metadata/tiff_directory.h"

namespace filterhost {

// What is said for a maker note left behind.
inline constexpr const char* kMakerNoteNotMoved =
    "the camera's maker note can be moved only by exiv2, which this filterhost is built "
    "without; dropped it";

// A directory entry to write: its values as stored, in the byte order written, or the
// directory it points at.
struct TiffEntryToWrite {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;
    std::vector<TiffEntryToWrite> directory;  // for the EXIF, GPS and interoperability pointers
};

// The camera entries of the classic TIFF structure `tiff` (an EXIF block, or a TIFF file):
// its first directory's entries but for the file's own structure and the tags in
// `leave_out`, with the EXIF and GPS directories they point at, in the byte order `little`
// says. Entries whose values lie outside the bytes are left out, and the maker note; `copy`
// says what was left.
struct CameraCopy {
    bool maker_note_left_out = false;
    // The entries' values, each counted, passed the bound on a picture's metadata: nothing
    // more was copied.
    bool too_large = false;
    std::uint64_t value_bytes = 0;
};
std::vector<TiffEntryToWrite> ReadCameraEntries(const TiffBytes& tiff, bool little,
                                                std::span<const std::uint16_t> leave_out,
                                                CameraCopy& copy);

// Whether copying the EXIF block `exif` leaves a maker note out.
bool CameraExifLeavesOut(const std::vector<std::uint8_t>& exif);

// Whether `entries` hold an EXIF or a GPS directory.
bool HasCameraDirectory(const std::vector<TiffEntryToWrite>& entries);

// Appends to `out` the values of `entries` that do not fit in an entry and the directories
// they point at, each on a word boundary, and then the directory itself in ascending tag order,
// with no next directory. Gives where that directory starts; nothing when `out` would grow past
// 4 GiB.
std::optional<std::uint32_t> AppendTiffDirectory(std::vector<std::uint8_t>& out,
                                                 std::vector<TiffEntryToWrite> entries,
                                                 bool little);

// The EXIF block (TIFF header first, in the file's byte order) of the camera entries of the
// TIFF file `bytes`, the orientation among them; empty for a file with neither an EXIF nor a
// GPS directory, or for entries claiming more bytes than a picture's metadata may have. A
// maker note left out, or entries too large, are said in `notes`.
std::vector<std::uint8_t> ExifFromTiffFile(const std::uint8_t* bytes, std::size_t size,
                                           std::vector<std::string>& notes);

}  // namespace filterhost

#endif  // RIPPLE_HOST_TIFF_EXIF_H
