// GIF files through giflib. Every frame is read as a viewer shows it: drawn at its place on the
// logical screen, whose other pixels are clear, over what the frames before left, with the
// frame's transparent colour as alpha; with the delays and the loop count. Comments are kept.
// Written with palettes that libimagequant chooses, dithered, with one transparent colour for
// clear pixels.

#ifndef RIPPLE_HOST_GIF_CODEC_H
#define RIPPLE_HOST_GIF_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/codec_interface.h"
#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Checks the screen's size against `limits` before allocating the picture.
Expected<DecodedPicture> DecodeGif(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits);

// Pixels whose alpha is below half are written clear, the others opaque: GIF has no partial
// transparency. A picture of at most 256 colours (255 with clear pixels) is written exactly.
// The comments go in as comment blocks.
Status EncodeGif(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out);

// `first`, then the animation's later frames, each a whole canvas of the same size, with their
// delays (in hundredths of a second, as GIF keeps them) and the loop count.
Status EncodeGifAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                          const EncodeOptions& options, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_GIF_CODEC_H
