// What every codec offers the format table: how it decodes, encodes and recognises a file,
// and the options an encoder takes. Codec headers include this, never the dispatcher.

#ifndef RIPPLE_HOST_CODEC_INTERFACE_H
#define RIPPLE_HOST_CODEC_INTERFACE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "picture/expected.h"
#include "picture/image.h"
#include "picture/metadata.h"

namespace filterhost {

inline constexpr int kDefaultQuality = 90;

// How hard the PNG writer works (--png-compression). kDefault writes photos fast and drawings
// as small as libpng's defaults would; kFast skips the second, thorough pass drawings get;
// kSmall tries harder on every part of the picture, for files a little smaller, several
// times slower.
enum class PngEffort { kFast, kDefault, kSmall };

// How JPEG stores a colour picture's colour against its brightness (--subsampling): at every
// pixel (4:4:4), every other pixel across (4:2:2), or every other pixel both ways (4:2:0).
enum class ChromaSubsampling { k444, k422, k420 };

// How TIFF output is compressed (--compression). kDeflate falls back to LZW where libtiff has
// no zlib.
enum class TiffCompression { kNone, kLzw, kDeflate, kJpeg };

struct EncodeOptions {
    // 1 to 100, for the writers that take it (FormatTakes) and JPEG-compressed TIFF
    int quality = kDefaultQuality;
    bool progressive = false;                                 // JPEG
    ChromaSubsampling subsampling = ChromaSubsampling::k420;  // JPEG and JPEG-compressed TIFF
    TiffCompression tiff_compression = TiffCompression::kDeflate;
    bool lossless = false;  // for the writers that take it (FormatTakes)
    // PNG: threads compressing one picture, 0 for every core. The file is the same for any
    // number; a batch running a picture per core may ask for 1.
    unsigned threads = 0;
    PngEffort png_effort = PngEffort::kDefault;
};

// The sides a file's header states, before anything is decoded, and for an animation the
// frames it holds, each of those sides once composed.
struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // 16 where the header states more than 8 bits a sample, which the host keeps as 16.
    std::uint32_t bits_per_sample = 8;
    std::uint64_t frames = 1;
};

// Whether `bytes` start with the format's signature.
using SignatureTest = bool (*)(const std::uint8_t* bytes, std::size_t size);

// The size the header states; nothing for a header cut short or stating no size. Only an
// estimate's input: the decoder checks for real.
using HeaderPeek = std::optional<PictureSize> (*)(const std::uint8_t* bytes, std::size_t size);

// Decodes a whole file held in memory, checking its size against `limits` before allocating
// for it.
using Decoder = Expected<DecodedPicture> (*)(const std::uint8_t* bytes, std::size_t size,
                                             const ImageLimits& limits);

// Writes `image` with as much of `metadata` as the format holds, trusting the picture as the
// pipeline prepared it (alpha only where the format holds alpha, grey only where it holds
// grey and the profile fits).
using Encoder = Status (*)(const Image& image, const Metadata& metadata,
                           const EncodeOptions& options, std::FILE* out);

// Writes an animation: `first`, then `animation`'s later frames, each a whole canvas of the
// same size, with their delays and the loop count; prepared as for Encoder.
using AnimationEncoder = Status (*)(const Image& first, const Animation& animation,
                                    const Metadata& metadata, const EncodeOptions& options,
                                    std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_CODEC_INTERFACE_H
