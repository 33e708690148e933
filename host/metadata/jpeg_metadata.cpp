/*
 * Converts between the host's resolution and JFIF's 16-bit whole-number densities. Reading refuses
 * values that say nothing; writing picks the unit that loses least to rounding.
 */
#include "metadata/jpeg_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace filterhost {

namespace {

constexpr double kCentimetresPerInch = 2.54;

struct Candidate {
    std::uint8_t unit;
    double x;
    double y;
};

// Clamping before the cast keeps the value in 16 bits and never lets it be 0: 0.3 becomes 1 and
// 70,000 becomes 65,535.
std::uint16_t RoundDensity(double value) {
    return static_cast<std::uint16_t>(std::clamp(std::round(value), 1.0, 65535.0));
}

// The worse of the two relative rounding errors.
double RoundingError(const Candidate& candidate) {
    // The division needs positive densities, which JfifDensityFor ensures first. Clamping counts
    // as error too.
    return std::max(std::fabs(RoundDensity(candidate.x) - candidate.x) / candidate.x,
                    std::fabs(RoundDensity(candidate.y) - candidate.y) / candidate.y);
}

}  // namespace

bool SegmentStartsWith(const std::uint8_t* data, std::size_t size, std::string_view signature) {
    return size >= signature.size() && std::memcmp(data, signature.data(), signature.size()) == 0;
}

std::optional<Resolution> ResolutionFromJfif(JfifDensity density) {
    if (density.x == 0 || density.y == 0) {
        return std::nullopt;
    }
    Resolution resolution;
    switch (density.unit) {
        case 0:
            if (density.x == density.y) {
                return std::nullopt;
            }
            resolution.unit = Resolution::Unit::kNone;
            break;
        case 1:
            resolution.unit = Resolution::Unit::kInch;
            break;
        case 2:
            resolution.unit = Resolution::Unit::kCentimetre;
            break;
        default:
            return std::nullopt;
    }
    resolution.x = density.x;
    resolution.y = density.y;
    return resolution;
}

std::optional<JfifDensity> JfifDensityFor(const Resolution& resolution) {
    const double x = resolution.x;
    const double y = resolution.y;
    if (!std::isfinite(x) || !std::isfinite(y) || x <= 0 || y <= 0) {
        return std::nullopt;
    }
    if (resolution.unit == Resolution::Unit::kNone) {
        // An aspect ratio: scale it into range, keeping the ratio.
        const double scale = std::min(1.0, 65535.0 / std::max(x, y));
        // The comparison uses the rounded values, as those are what the file would hold. A ratio
        // of 100,000 to 50,000 is scaled by 0.65535 and written as 65,535 to 32,768.
        if (std::round(x * scale) == std::round(y * scale)) {
            return std::nullopt;  // square pixels: the default says as much
        }
        return JfifDensity{0, RoundDensity(x * scale), RoundDensity(y * scale)};
    }
    const bool inch = resolution.unit == Resolution::Unit::kInch;
    const Candidate own{static_cast<std::uint8_t>(inch ? 1 : 2), x, y};
    const Candidate other = inch ? Candidate{2, x / kCentimetresPerInch, y / kCentimetresPerInch}
                                 : Candidate{1, x * kCentimetresPerInch, y * kCentimetresPerInch};
    // A tie keeps the resolution's own unit. 118.11 per centimetre is 299.9994 per inch, which
    // rounds far more closely, so 300 per inch is written.
    const Candidate& best = RoundingError(other) < RoundingError(own) ? other : own;
    return JfifDensity{best.unit, RoundDensity(best.x), RoundDensity(best.y)};
}

}  // namespace filterhost
