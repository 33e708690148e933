// WebP files through libwebp: lossy, lossless and with alpha, read and written, with the ICC
// profile, EXIF and XMP chunks (read through libwebpdemux, written through libwebpmux). An
// animation is read frame by frame, each composed on the canvas, and written so.

#ifndef RIPPLE_HOST_WEBP_CODEC_H
#define RIPPLE_HOST_WEBP_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/codec_interface.h"
#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Checks the canvas size against `limits` before allocating anything.
Expected<DecodedPicture> DecodeWebp(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits);

// Lossy at `options.quality`, or lossless with `options.lossless` (libwebp's default effort;
// every colour kept exactly, under clear pixels too). WebP holds no grey: grey goes in as RGB.
Status EncodeWebp(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out);

// `first`, then the animation's later frames, each a whole canvas of the same size, with their
// delays and the loop count; libwebp stores only what changes from frame to frame.
Status EncodeWebpAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                           const EncodeOptions& options, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_WEBP_CODEC_H
