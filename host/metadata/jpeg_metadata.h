// How a JPEG file holds what a picture carries: the signatures that open its APP segments, the
// room one segment has, and JFIF's density fields beside the host's Resolution.

#ifndef RIPPLE_HOST_JPEG_METADATA_H
#define RIPPLE_HOST_JPEG_METADATA_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "picture/metadata.h"

namespace filterhost {

// A marker segment's length field counts itself, so its data is at most 65,535 - 2 bytes.
inline constexpr std::size_t kJpegSegmentRoom = 65533;

// What opens an APP1 segment holding EXIF, and one holding an XMP packet.
inline constexpr std::string_view kJpegExifSignature{"Exif\0\0", 6};
inline constexpr std::string_view kJpegXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
// What opens each APP1 segment holding a part of an extended XMP packet; then come the GUID
// (32 hexadecimal digits), the whole extension's length and the part's offset, 4 bytes each,
// most significant first.
inline constexpr std::string_view kJpegExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0",
                                                            35};
inline constexpr std::size_t kJpegExtendedXmpHeader = kJpegExtendedXmpSignature.size() + 32 + 8;

// What opens each APP13 segment holding (a part of) Photoshop's image resources.
inline constexpr std::string_view kJpegPhotoshopSignature{"Photoshop 3.0\0", 14};
// What opens each APP2 chunk of an ICC profile (then its sequence number and the count).
inline constexpr std::string_view kJpegIccSignature{"ICC_PROFILE\0", 12};
// A profile is cut into at most 255 chunks of 65,519 bytes.
inline constexpr std::size_t kJpegIccChunkRoom = kJpegSegmentRoom - kJpegIccSignature.size() - 2;
inline constexpr std::size_t kJpegIccRoom = 255 * kJpegIccChunkRoom;

bool SegmentStartsWith(const std::uint8_t* data, std::size_t size, std::string_view signature);

// JFIF's density: unit 0 (aspect ratio only), 1 (per inch) or 2 (per centimetre).
struct JfifDensity {
    std::uint8_t unit = 0;
    std::uint16_t x = 1;
    std::uint16_t y = 1;
};

// What a JFIF header's density says; nothing for 1:1 with no unit, the default every writer
// puts in when it knows no density (it says only that pixels are square, as everyone assumes),
// nor for a zero density or an unknown unit.
std::optional<Resolution> ResolutionFromJfif(JfifDensity density);

// The density to write: whole numbers in the file's unit, or in the other physical unit when
// that rounds closer (a PNG's 2835 per metre is 28.35 per centimetre, which is 72.009 per
// inch: 72 dpi). Clamped to 1 to 65,535. Nothing for a resolution without a usable value.
std::optional<JfifDensity> JfifDensityFor(const Resolution& resolution);

}  // namespace filterhost

#endif  // RIPPLE_HOST_JPEG_METADATA_H
