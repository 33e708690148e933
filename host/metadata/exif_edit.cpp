/*
 * Picks the EXIF editor at compile time and returns its facts in one form.
 */
#include "metadata/exif_edit.h"

#include <utility>

#if FILTERHOST_WITH_EXIF
#include "metadata/exif_block.h"
#endif

namespace filterhost {

Expected<ExifFacts> EditExif(std::vector<std::uint8_t>& exif, bool reset_orientation,
                             std::int32_t width, std::int32_t height) {
#if FILTERHOST_WITH_EXIF
    Expected<CleanedExif> cleaned = CleanExif(exif, reset_orientation, width, height);
    if (!cleaned) {
        return cleaned.failure();
    }
    // Replaced only after success, so a failure leaves the caller's block untouched; it may become
    // empty here.
    exif = std::move(cleaned->bytes);
    return ExifFacts{cleaned->orientation, cleaned->resolution};
#else
    return EditExifInPlace(exif, reset_orientation, width, height);
#endif
}

}  // namespace filterhost
