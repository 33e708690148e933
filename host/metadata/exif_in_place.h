// Reading and editing an EXIF block without rebuilding it: a bounded walk of its TIFF
// directories that changes values where they lie and moves no byte, so that offsets inside it
// (maker notes above all) stay right. For builds without exiv2, which rebuilds the block.

#ifndef RIPPLE_HOST_EXIF_IN_PLACE_H
#define RIPPLE_HOST_EXIF_IN_PLACE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "picture/metadata.h"
#include "picture/expected.h"

namespace filterhost {

struct ExifFacts {
    int orientation = 0;  // the Orientation tag as read, 1 to 8; 0 when absent or out of range
    // X/YResolution and ResolutionUnit, when both sizes are there and positive.
    std::optional<Resolution> resolution;
};

// Reads the orientation and resolution of `exif` (TIFF header first) and unlinks the preview
// directory (IFD1) by zeroing the first directory's next-directory offset, so that no reader
// shows the picture unfiltered, and blanks a JPEG preview's bytes where they lie. With
// `reset_orientation` the Orientation tag becomes 1 and PixelX/YDimension take the turned
// picture's size where their type holds it; `width` and `height` are the stored picture's.
// Fails, with the reason, for a block whose header or first directory does not lie inside it.
Expected<ExifFacts> EditExifInPlace(std::vector<std::uint8_t>& exif, bool reset_orientation,
                                    std::int32_t width, std::int32_t height);

// The Orientation tag of `exif` (TIFF header first), 1 to 8; 0 when it is absent, out of
// range or not inside the block.
int ExifOrientation(const std::vector<std::uint8_t>& exif);

}  // namespace filterhost

#endif  // RIPPLE_HOST_EXIF_IN_PLACE_H
