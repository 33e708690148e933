// JPEG XL files through libjxl: read and written, lossy or lossless, with alpha, the colour
// profile and the EXIF and XMP boxes. A file that holds a recompressed JPEG is read as its
// pixels; an animation frame by frame, each composed on the canvas, with its delays and loop
// count.

#ifndef RIPPLE_HOST_JXL_CODEC_H
#define RIPPLE_HOST_JXL_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "codecs/codec_interface.h"
#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// The picture's size as it is shown (after the codestream's orientation); nothing when the
// header cannot be read. Decodes no pixels.
std::optional<PictureSize> PeekJxlSize(const std::uint8_t* bytes, std::size_t size);

// Checks the size against `limits` before decoding pixels. More than 8 bits give a 16-bit
// picture.
// libjxl turns the pixels upright by the codestream's orientation, and the metadata says so
// (`orientation_applied`), so that the EXIF orientation is not applied again.
Expected<DecodedPicture> DecodeJxl(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits);

// 8 or 16 bits as the picture has them. Lossless with `options.lossless`; otherwise
// `options.quality` mapped to libjxl's distance as cjxl maps it (90 is distance 1, visually
// lossless).
Status EncodeJxl(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out);

// The distance `quality` (1 to 100) stands for.
float JxlDistanceOfQuality(int quality);

}  // namespace filterhost

#endif  // RIPPLE_HOST_JXL_CODEC_H
