// PNM and PAM files, simple enough to read and write by hand. Read: PBM, PGM and PPM, ASCII
// (P1 to P3) and binary (P4 to P6), and PAM (P7) of tuple type BLACKANDWHITE, GRAYSCALE, RGB
// and their _ALPHA forms; any maximum value from 1 to 65535, scaled to the nearest 8-bit value
// up to 255 and to the nearest 16-bit value above; header comments become comments. Written:
// binary PGM or PPM, or PAM where there is alpha, at 8 or 16 bits, with the comments; or the
// one of them an output's extension names.

#ifndef RIPPLE_HOST_PNM_CODEC_H
#define RIPPLE_HOST_PNM_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/expected.h"
#include "picture/image.h"
#include "picture/metadata.h"

namespace filterhost {

// Whether `bytes` start like a PNM or PAM file: "P1" to "P7" and a white-space character or a
// comment.
bool LooksLikePnm(const std::uint8_t* bytes, std::size_t size);

// What a PNM or PAM header states.
struct PnmHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
    std::uint32_t maxval = 0;    // the largest sample value; 1 for PBM
    bool ascii = false;          // P1 to P3: samples as decimal numbers
    bool bitmap = false;         // P1 and P4: a bit a pixel, 1 for black
    std::size_t raster_offset = 0;
    std::vector<std::string> comments;
};

// Reads the header, bounded by `size`: never reads past it, and refuses numbers that would
// overflow. The comments are kept only with `keep_comments`.
Expected<PnmHeader> ReadPnmHeader(const std::uint8_t* bytes, std::size_t size, bool keep_comments);

// Checks the size against `limits`, and that the file holds the pixels its header promises,
// before allocating for them. Never aborts on bad bytes.
Expected<DecodedPicture> DecodePnm(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits);

// The file an encoder writes: the one the picture needs (PGM for grey, PPM for colour, PAM
// for alpha), or the one the output's extension names, which readers of that kind expect.
// PGM and PPM take no alpha (the pipeline composites it); PGM takes no colour.
enum class PnmLayout { kFitting, kPgm, kPpm, kPam };

Status EncodePnm(const Image& image, const Metadata& metadata, PnmLayout layout, std::FILE* out);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PNM_CODEC_H
