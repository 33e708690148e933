// The one entry point through which a picture's EXIF block is checked and made to describe the
// picture written, whatever the build: exiv2 rebuilds it where the build has exiv2, and the
// in-place editor edits it where it lies otherwise. Both take and give the same facts, so that
// what is decided about the orientation is decided once, by the caller.

#ifndef RIPPLE_HOST_EXIF_EDIT_H
#define RIPPLE_HOST_EXIF_EDIT_H

#include <cstdint>
#include <vector>

#include "metadata/exif_in_place.h"
#include "picture/expected.h"

namespace filterhost {

// Rids `exif` of its preview and, with `reset_orientation`, sets its Orientation to 1 and its
// PixelX/YDimension to the turned picture's; `width` and `height` are the picture's sides as
// stored, before the turn the block's orientation asks for. Gives the orientation and the
// resolution the block held. Fails, with the reason, for a block that is damaged; the caller
// drops it.
Expected<ExifFacts> EditExif(std::vector<std::uint8_t>& exif, bool reset_orientation,
                             std::int32_t width, std::int32_t height);

}  // namespace filterhost

#endif  // RIPPLE_HOST_EXIF_EDIT_H
