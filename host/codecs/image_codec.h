// Reading and writing pictures in any format of the table: the format is chosen by content on
// input, and by the caller (from the file name's extension or --format) on output.

#ifndef RIPPLE_HOST_IMAGE_CODEC_H
#define RIPPLE_HOST_IMAGE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/codec_interface.h"
#include "codecs/format_table.h"
#include "picture/expected.h"
#include "picture/image.h"
#include "picture/metadata.h"

namespace filterhost {

// How many leading bytes RecognisePicture needs to tell a picture from other content.
inline constexpr std::size_t kPictureSignatureBytes = 12;

// The format whose signature the first bytes of a file are, or a failure with the reason
// DecodeImage would give for them. Lets a reader refuse a stream that is no picture (/dev/zero)
// before reading it whole.
Expected<const FormatInfo*> RecognisePicture(const std::uint8_t* bytes, std::size_t size);

// Decodes a whole file held in memory, whose content was recognised as `format` (null: as no
// format), with what it carries. Checks the picture's size against `limits` from its header,
// before allocating for it. Never aborts on bad bytes. The metadata is as the file stored it;
// the EXIF is not yet checked.
Expected<DecodedPicture> DecodeImage(const FormatInfo* format, const std::uint8_t* bytes,
                                     std::size_t size, const ImageLimits& limits);

// The same for a file not yet recognised: recognises it, then decodes it.
Expected<DecodedPicture> DecodeImage(const std::uint8_t* bytes, std::size_t size,
                                     const ImageLimits& limits);

// Writes `image` with as much of `metadata` as the format holds. The picture must be prepared
// for the format (PrepareOutput): alpha only where it holds alpha, grey only where it holds
// grey, a profile only where it fits the pixels as stored, 16-bit samples only where it holds
// them (FormatHolds16Bits).
Status EncodeImage(const Image& image, const Metadata& metadata, const FormatInfo& format,
                   const EncodeOptions& options, std::FILE* out);

// Writes an animation into a format that animates (FormatAnimates): `first`, then
// `animation`'s later frames, prepared as for EncodeImage.
Status EncodeAnimation(const Image& first, const Animation& animation, const Metadata& metadata,
                       const FormatInfo& format, const EncodeOptions& options, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_IMAGE_CODEC_H
