// What a TIFF file's first directory holds besides the picture's own structure, read from and
// written into the file's bytes, for a codec that hands over only those (the system's on
// Windows): the colour profile, Photoshop's resources with the IPTC record, XMP, the image
// description (the comments) and the orientation. EXIF, whose offsets would all move, is not
// among them.

#ifndef RIPPLE_HOST_TIFF_METADATA_H
#define RIPPLE_HOST_TIFF_METADATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/metadata.h"
#include "picture/expected.h"

namespace filterhost {

// Reads the profile (tag 34675), the Photoshop resources (34377, or else the IPTC tag 33723,
// wrapped), the XMP packet (700, without the NULs some writers end it with) and the image
// description (270) as a comment, as the Linux reader takes them; each item only where its
// tag's values lie inside the file. A BigTIFF, or a file whose first directory is outside it,
// gives nothing.
void ReadTiffMetadata(const std::uint8_t* bytes, std::size_t size, Metadata& metadata);

// An encoder's classic TIFF file with a new first directory at its end: the encoder's entries,
// but for those of the items above and the orientation, which come from `metadata` (the
// comments joined by newlines into one description, the IPTC record also in its own tag). No
// byte of the encoder's moves, so every offset in it stays right. Fails for a file that is not
// classic TIFF, or that would grow past 4 GiB.
Expected<std::vector<std::uint8_t>> WithTiffMetadata(const std::uint8_t* bytes, std::size_t size,
                                                     const Metadata& metadata);

}  // namespace filterhost

#endif  // RIPPLE_HOST_TIFF_METADATA_H
