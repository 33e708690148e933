// PNG files through libpng. Every colour type, bit depth and interlacing is read as 8-bit
// RGB, with an alpha plane when the file has alpha or a transparent colour, and with what the
// file carries: profile, colour chunks, resolution, text, XMP and EXIF.

#ifndef RIPPLE_HOST_PNG_CODEC_H
#define RIPPLE_HOST_PNG_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/codec_interface.h"
#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Checks the header against `limits` before allocating anything.
Expected<DecodedPicture> DecodePng(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits);

// Writes every part of `metadata` PNG holds. A grey picture is written as grey. The pixel data
// is compressed on `options.threads` threads (0: every core) with `options.png_effort`; the
// file is the same for any number of threads.
Status EncodePng(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PNG_CODEC_H
