// JPEG 2000 through OpenJPEG: JP2 files (.jp2, with a colour profile) and bare codestreams
// (.j2k, .j2c), grey or RGB, with alpha, read and written; lossless with the reversible 5/3
// wavelet, lossy with the 9/7 one at a quality-given fidelity.

#ifndef RIPPLE_HOST_JPEG2000_CODEC_H
#define RIPPLE_HOST_JPEG2000_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/codec_interface.h"
#include "picture/metadata.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Checks the size against `limits` from the header before decoding. Samples of more than 8 bits
// give a 16-bit picture, scaled to the whole range; signed ones are shifted to unsigned first.
Expected<DecodedPicture> DecodeJpeg2000(const std::uint8_t* bytes, std::size_t size,
                                        const ImageLimits& limits);

// A JP2 file, or a bare codestream, which holds no profile; 8 or 16 bits as the picture has
// them. Lossless with `options.lossless`;
// otherwise `options.quality` sets the fidelity the encoder aims for, as a peak
// signal-to-noise ratio.
Status EncodeJp2(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out);
Status EncodeJ2k(const Image& image, const Metadata& metadata, const EncodeOptions& options,
                 std::FILE* out);

// The peak signal-to-noise ratio in dB `quality` (1 to 100) asks for.
float Jpeg2000PsnrOfQuality(int quality);

}  // namespace filterhost

#endif  // RIPPLE_HOST_JPEG2000_CODEC_H
