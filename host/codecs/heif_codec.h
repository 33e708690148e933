// HEIF files through libheif: HEIC (HEVC, decoded by libde265, encoded by x265) and AVIF (AV1,
// dav1d or aom), read and written with the colour profile, EXIF and XMP. Only the primary
// image is read, whole (a grid is put together by libheif), with the rotation and mirror the
// file stores applied by libheif; depth maps, thumbnails and other auxiliary images are left.

#ifndef RIPPLE_HOST_HEIF_CODEC_H
#define RIPPLE_HOST_HEIF_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "codecs/codec_interface.h"
#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// The primary image's size as it will be decoded (after rotation), from the file's boxes;
// nothing when they cannot be read. Reads no pixels.
std::optional<PictureSize> PeekHeifSize(const std::uint8_t* bytes, std::size_t size);

// Checks the primary image's size, and the sizes libheif would build it from
// (CheckHeifPictureSizes), against `limits` before decoding. More than 8 bits (10 and
// 12) give a 16-bit picture, scaled to the whole range. The pixels come upright by the file's own
// transformations, and the metadata says so (`orientation_applied`), so that the EXIF orientation
// is not applied again.
Expected<DecodedPicture> DecodeHeif(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits);

// HEIC (HEVC) and AVIF (AV1). Lossy at `options.quality`, or with `options.lossless` every
// colour kept exactly (4:4:4 RGB, no YCbCr rounding).
Status EncodeHeic(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out);
Status EncodeAvif(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_HEIF_CODEC_H
