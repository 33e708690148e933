// Photoshop's image resource block: the "8BIM" resources that JPEG's APP13 segment and TIFF's
// Photoshop tag hold, the IPTC record (captions, keywords, credits) among them. The host
// carries the block whole and checks only its structure.

#ifndef RIPPLE_HOST_PHOTOSHOP_RESOURCES_H
#define RIPPLE_HOST_PHOTOSHOP_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filterhost {

// The resource that holds the IPTC record.
inline constexpr std::uint16_t kIptcResource = 0x0404;

// Why `block` is not a sequence of whole image resources, or nothing when it is.
std::optional<std::string> CheckPhotoshopBlock(const std::vector<std::uint8_t>& block);

// The IPTC record of a checked block, or an empty record when it has none.
std::vector<std::uint8_t> IptcRecord(const std::vector<std::uint8_t>& block);

// A block holding one resource: the IPTC record `iptc`, as a format without Photoshop's block
// stores it (TIFF's IPTC tag, a raw IPTC profile).
std::vector<std::uint8_t> PhotoshopBlockFromIptc(const std::uint8_t* iptc, std::size_t size);

// The keyword and text of a PNG text chunk holding the block, as a raw profile
// (metadata/raw_profile.h).
inline constexpr const char* kRawIptcProfileKeyword = "Raw profile type iptc";
std::string RawProfileText(const std::vector<std::uint8_t>& block);

// The block a raw profile's text holds (a bare IPTC record is wrapped), or nothing when the
// text is not one.
std::optional<std::vector<std::uint8_t>> PhotoshopBlockFromRawProfile(const std::string& text);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PHOTOSHOP_RESOURCES_H
