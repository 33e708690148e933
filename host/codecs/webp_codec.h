// WebP files through libwebp: lossy, lossless and with alpha, read and written, with the ICC
// profile, EXIF and XMP chunks (read through libwebpdemux, written through libwebpmux). An
// animation is read as its first frame.

#ifndef RIPPLE_HOST_WEBP_CODEC_H
#define RIPPLE_HOST_WEBP_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/codec_interface.h"
#include "metadata/metadata.h"
#include "pipeline/expected.h"
#include "pipeline/image.h"

namespace filterhost {

// Checks the canvas size against `limits` before allocating anything.
Expected<DecodedPicture> DecodeWebp(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits);

// Lossy at `options.quality`, or lossless with `options.lossless` (libwebp's default effort;
// every colour kept exactly, under clear pixels too). WebP holds no grey: grey goes in as RGB.
Status EncodeWebp(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_WEBP_CODEC_H
