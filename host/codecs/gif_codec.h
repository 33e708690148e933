// GIF files through giflib, read only. The first frame is read as a viewer shows it: drawn at
// its place on the logical screen, whose other pixels are clear, with the frame's transparent
// colour as alpha. Later frames are left out, with a note; comments are kept.

#ifndef RIPPLE_HOST_GIF_CODEC_H
#define RIPPLE_HOST_GIF_CODEC_H

#include <cstddef>
#include <cstdint>

#include "metadata/metadata.h"
#include "pipeline/expected.h"
#include "pipeline/image.h"

namespace filterhost {

// Checks the screen's size against `limits` before allocating the picture.
Expected<DecodedPicture> DecodeGif(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits);

}  // namespace filterhost

#endif  // RIPPLE_HOST_GIF_CODEC_H
