// The hexadecimal "raw profile" form in which ImageMagick, exiv2 and exiftool keep a binary
// block (IPTC, Photoshop's resources, XMP) in a PNG text chunk: "\n<type>\n<length, 8 wide>\n"
// and then the bytes in hexadecimal.

#ifndef RIPPLE_HOST_RAW_PROFILE_H
#define RIPPLE_HOST_RAW_PROFILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filterhost {

// The text of a raw profile of `type` ("iptc") holding `bytes`, 36 bytes to a line.
std::string RawProfileText(const std::string& type, const std::vector<std::uint8_t>& bytes);

// The bytes a raw profile's text holds, or nothing when the text is not one: a length that
// its hexadecimal digits do not spell, or anything else than them.
std::optional<std::vector<std::uint8_t>> RawProfileBytes(const std::string& text);

}  // namespace filterhost

#endif  // RIPPLE_HOST_RAW_PROFILE_H
