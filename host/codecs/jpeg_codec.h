// JPEG files through libjpeg-turbo. Grey, colour, CMYK and YCCK files are read as 8-bit RGB (a
// grey file as a grey picture); a file that ends early or whose coded data is corrupt is an
// error, not a picture with a grey patch. What the file carries comes along: EXIF and XMP
// (APP1), the ICC profile (APP2 chunks), comments (COM) and the JFIF density.

#ifndef RIPPLE_HOST_JPEG_CODEC_H
#define RIPPLE_HOST_JPEG_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/codec_interface.h"
#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Checks the header against `limits` before allocating the picture. CMYK colours go through the
// file's CMYK profile with Little CMS (the picture then carries an sRGB profile) or, without a
// usable one, through the plain formula (no profile); never the CMYK profile itself. ICC chunks
// that do not make a profile are dropped with a note.
Expected<DecodedPicture> DecodeJpeg(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits);

// Writes the colours only: JPEG has no alpha. A grey picture becomes a one-component file.
// Takes the quality, progression and chroma subsampling of `options`. Metadata that one segment
// cannot hold (EXIF or XMP over 64 KB, a profile over 255 chunks) is left out.
Status EncodeJpeg(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_JPEG_CODEC_H
