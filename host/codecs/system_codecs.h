// The codecs of the system filterhost runs on, for the formats a build brings no library of
// its own for: WIC on Windows (wic_codec.cpp), none elsewhere (no_system_codecs.cpp).

#ifndef RIPPLE_HOST_SYSTEM_CODECS_H
#define RIPPLE_HOST_SYSTEM_CODECS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/codec_interface.h"
#include "codecs/format_table.h"

namespace filterhost {

// Whether the system has a decoder, or an encoder, for the row's format.
bool SystemReads(const FormatInfo& format);
bool SystemWrites(const FormatInfo& format);
// Whether the system's encoder for the row's format keeps 16 bits a sample.
bool SystemWrites16Bits(const FormatInfo& format);
// The encode options the system's encoder for the row's format follows.
FormatTakes SystemTakes(const FormatInfo& format);

// Why the system cannot read or write the row's format, in one phrase naming the codec it
// lacks and where to get it ("this Windows has no HEIF codec (install the HEIF Image
// Extensions)"); empty where the system offers no codecs for the format at all.
std::string SystemCodecMissing(const FormatInfo& format);

// Decodes a file the caller has recognised as `format` with the system's codec.
Expected<DecodedPicture> DecodeWithSystem(const FormatInfo& format, const std::uint8_t* bytes,
                                          std::size_t size, const ImageLimits& limits);

// Encodes with the system's codec; nothing reaches `out` when it fails.
Status EncodeWithSystem(const FormatInfo& format, const Image& image, const Metadata& metadata,
                        const EncodeOptions& options, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_SYSTEM_CODECS_H
