// What a TIFF file's first directory holds besides the picture's own structure, read from and
// written into the file's bytes, for a codec that hands over only those (the system's on
// Windows): the colour profile, Photoshop's resources with the IPTC record, XMP, the image
// description (the comments), the orientation, and the camera's EXIF (tiff_exif.h).

#ifndef RIPPLE_HOST_TIFF_METADATA_H
#define RIPPLE_HOST_TIFF_METADATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/expected.h"
#include "picture/metadata.h"

namespace filterhost {

// Reads the profile (tag 34675), the Photoshop resources (34377, or else the IPTC tag 33723,
// wrapped), the XMP packet (700, without the NULs some writers end it with) and the image
// description (270) as a comment, as the Linux reader takes them, and the camera's EXIF
// (with a note in `notes` for the maker note it leaves out); each item only where its tag's
// values lie inside the file. A BigTIFF, or a file whose first directory is outside it,
// gives nothing.
void ReadTiffMetadata(const std::uint8_t* bytes, std::size_t size, Metadata& metadata,
                      std::vector<std::string>& notes);

// An encoder's classic TIFF file with a new first directory at its end: the encoder's entries,
// but for those of the items above and the orientation, which come from `metadata` (the
// comments joined by newlines into one description, the IPTC record also in its own tag), and
// the camera's tags and directories from `metadata.exif` where the encoder set no tag of theirs,
// but for its maker note (CameraExifLeavesOut).
// No byte of the encoder's moves, so every offset in it stays right. Fails for a file that is
// not classic TIFF, or that would grow past 4 GiB.
Expected<std::vector<std::uint8_t>> WithTiffMetadata(const std::uint8_t* bytes, std::size_t size,
                                                     const Metadata& metadata);

// The same with only the camera's tags and directories of `exif` added, for a file whose
// encoder wrote the rest of the metadata itself.
Expected<std::vector<std::uint8_t>> WithTiffExif(const std::uint8_t* bytes, std::size_t size,
                                                 const std::vector<std::uint8_t>& exif);

}  // namespace filterhost

#endif  // RIPPLE_HOST_TIFF_METADATA_H
