// PNG, JPEG, TIFF, GIF and WebP on Windows, through the Windows Imaging Component: the codecs
// every Windows since Vista carries, so that filterhost.exe needs no library of its own for
// them, and the HEIF and JPEG XL ones Windows installs as extensions. What a format offers is
// what the system's WIC has (WebP, HEIF and JPEG XL only where a codec for them is installed;
// 16 bits where the encoder takes them). Each call sets up COM on the calling thread for its own
// length, so that any thread may decode or encode.

#ifndef RIPPLE_HOST_WIC_CODEC_H
#define RIPPLE_HOST_WIC_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/format_table.h"
#include "picture/expected.h"
#include "picture/metadata.h"

namespace filterhost {

// Whether the system has a WIC decoder, or encoder, for `format`.
bool WicReads(const FormatInfo& format);
bool WicWrites(const FormatInfo& format);
// Whether its encoder takes 16-bit samples (48-bit RGB and 64-bit RGBA) as they are.
bool WicWrites16Bits(const FormatInfo& format);
// The encode options its encoder follows: --quality for JPEG (ImageQuality); no WIC encoder
// has a lossless switch.
FormatTakes WicTakes(const FormatInfo& format);

// Decodes the first frame of a file held in memory, which the caller has recognised as
// `format`, with its colour profile, orientation, resolution and comments. The frame's size
// is checked against `limits` before its pixels are decoded.
Expected<DecodedPicture> DecodeWithWic(const FormatInfo& format, const std::uint8_t* bytes,
                                       std::size_t size, const ImageLimits& limits);

// Encodes into memory and writes the whole file to `out`, so that nothing reaches `out` when
// the encoder fails.
Status EncodeWithWic(const Image& image, const Metadata& metadata, const FormatInfo& format,
                     const EncodeOptions& options, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_WIC_CODEC_H
