// Reading and rewriting a picture's EXIF block, through exiv2, which keeps the maker notes'
// internal offsets right when the block is rebuilt.

#ifndef RIPPLE_HOST_EXIF_BLOCK_H
#define RIPPLE_HOST_EXIF_BLOCK_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/expected.h"
#include "picture/metadata.h"

namespace filterhost {

struct CleanedExif {
    std::vector<std::uint8_t> bytes;  // TIFF header first, as Metadata::exif holds it
    int orientation = 0;              // the Orientation tag as read, 1 to 8; 0 when absent
    // X/YResolution and ResolutionUnit, when both sizes are there and positive.
    std::optional<Resolution> resolution;
};

// Rewrites `exif` without its embedded preview, which would show the picture unfiltered. With
// `reset_orientation` the Orientation tag becomes 1 and PixelX/YDimension follow the turned
// picture; `width` and `height` are the stored picture's. Every other tag is kept as it was.
// A block with nothing left in it comes back empty. Fails, with the reason, for a block that is
// damaged or that exiv2 cannot edit.
Expected<CleanedExif> CleanExif(const std::vector<std::uint8_t>& exif, bool reset_orientation,
                                std::int32_t width, std::int32_t height);

// Adds the tags of a cleaned `exif` block to the TIFF file `tiff` (camera, date, GPS: its
// EXIF and GPS directories, and what the first directory holds beyond the picture's own
// structure), through exiv2, which places maker notes where their offsets stay right. A tag
// the TIFF already has (its size, resolution, profile, XMP) stays as the TIFF writer set it.
// exiv2 writes the TIFF's XMP packet anew from the properties it parses, and leaves out a
// packet its parser refuses.
Status AddExifToTiff(std::vector<std::uint8_t>& tiff, const std::vector<std::uint8_t>& exif);

// The camera's EXIF of the TIFF file `tiff`, as a block with its TIFF header (the form
// Metadata::exif holds): its EXIF and GPS directories, with the maker notes, and the first
// directory's tags other than the picture's own structure and the metadata the TIFF reader
// takes itself (profile, XMP, IPTC, Photoshop's resources, description). Empty for a TIFF
// with neither an EXIF nor a GPS directory. Tags too large for a block of 64 KiB are left out,
// with a note in `notes`. Fails, with the reason, where exiv2 cannot parse the file's
// directories.
Expected<std::vector<std::uint8_t>> ExifFromTiff(const std::uint8_t* tiff, std::size_t size,
                                                 std::vector<std::string>& notes);

}  // namespace filterhost

#endif  // RIPPLE_HOST_EXIF_BLOCK_H
