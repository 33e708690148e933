// The checks the host makes on an ICC profile it carries from input to output. It never
// converts colours with it, so only the profile's structure matters.

#ifndef RIPPLE_HOST_ICC_PROFILE_H
#define RIPPLE_HOST_ICC_PROFILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filterhost {

// Why `profile` is not a whole ICC profile (a header and a tag table whose tags lie inside
// it), or nothing when it is. Bytes past the size the header gives are trimmed, not refused.
std::optional<std::string> CheckIccProfile(std::vector<std::uint8_t>& profile);

// The profile's data colour space, "RGB", "GRAY", "CMYK" and so on, without the padding.
std::string IccColourSpace(const std::vector<std::uint8_t>& profile);

}  // namespace filterhost

#endif  // RIPPLE_HOST_ICC_PROFILE_H
