// TIFF files through libtiff. Read: the first page, 1- to 16-bit or 32-bit floating point,
// grey (either polarity), RGB, CMYK or palette, with associated or unassociated alpha, in strips
// or tiles, in any compression libtiff decodes; JPEG-compressed YCbCr comes out as RGB.
// Written: 8- or 16-bit grey or RGB, with unassociated alpha, Deflate-compressed. Both ways the ICC
// profile, the XMP packet, the resolution, the orientation and the ImageDescription (as a comment)
// are kept.

#ifndef RIPPLE_HOST_TIFF_CODEC_H
#define RIPPLE_HOST_TIFF_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/codec_interface.h"
#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Checks the first page's size against `limits` before allocating for it. 16-bit grey and RGB
// stay 16-bit; floating-point samples become 16-bit, 0 to 1 clamped, with a note. CMYK goes
// through the same conversion as CMYK JPEG (CmykToRgb) to 8-bit RGB. Other depths are scaled
// to the nearest 8-bit value. The orientation tag goes into `metadata.orientation`; the pixels
// are as stored.
Expected<DecodedPicture> DecodeTiff(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits);

Status EncodeTiff(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                  std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_TIFF_CODEC_H
