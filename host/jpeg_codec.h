// JPEG files through libjpeg-turbo. Grey and colour files are read as 8-bit RGB; a file that
// ends early or whose coded data is corrupt is an error, not a picture with a grey patch.

#ifndef RIPPLE_HOST_JPEG_CODEC_H
#define RIPPLE_HOST_JPEG_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "expected.h"
#include "image.h"
#include "metadata.h"

namespace filterhost {

// Checks the header against `limits` before allocating anything.
Expected<DecodedPicture> DecodeJpeg(const std::uint8_t* bytes, std::size_t size,
                                         const ImageLimits& limits);

// Writes the colours only: JPEG has no alpha. `quality` is 1 to 100.
Status EncodeJpeg(const Image& image, const Metadata& metadata, int quality, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_JPEG_CODEC_H
