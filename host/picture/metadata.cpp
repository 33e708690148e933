/*
 * Converts a stored density to pixels per metre and tells whether a picture carries anything worth
 * writing besides its pixels.
 */
#include "picture/metadata.h"

namespace filterhost {

namespace {

// An inch is 0.0254 m, so 72 per inch gives about 2834.6 per metre. A bare aspect ratio has no
// length to convert and yields nothing.
std::optional<double> PerMetre(Resolution::Unit unit, double value) {
    switch (unit) {
        case Resolution::Unit::kInch:
            return value / 0.0254;
        case Resolution::Unit::kCentimetre:
            return value * 100.0;
        case Resolution::Unit::kNone:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> Resolution::XPerMetre() const { return PerMetre(unit, x); }
std::optional<double> Resolution::YPerMetre() const { return PerMetre(unit, y); }

// A profile name without a profile does not count, and neither does orientation 1, the default.
bool Metadata::empty() const {
    return icc_profile.empty() && exif.empty() && xmp.empty() && extended_xmp.empty() &&
           photoshop.empty() && comments.empty() && texts.empty() && !resolution &&
           !png_colour.srgb_intent && !png_colour.gamma && !png_colour.chromaticities &&
           orientation == 1;
}

}  // namespace filterhost
