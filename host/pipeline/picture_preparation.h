// The steps between a decoded picture and the bytes written for it, other than the filter:
// what happens to its orientation, its metadata and its alpha.

#ifndef RIPPLE_HOST_PICTURE_PREPARATION_H
#define RIPPLE_HOST_PICTURE_PREPARATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "picture/expected.h"
#include "picture/metadata.h"

namespace filterhost {

struct Rgb {
    std::uint8_t r = 255;
    std::uint8_t g = 255;
    std::uint8_t b = 255;
};

// What of a picture's metadata goes into the output (--keep, --strip).
struct KeptMetadata {
    bool icc = true;         // the colour profile, and PNG's gamma, chromaticities and sRGB
    bool exif = true;        // with the orientation it gives
    bool xmp = true;         // extended XMP too
    bool iptc = true;        // Photoshop's image resources, IPTC among them
    bool comment = true;     // comments, and PNG's text chunks
    bool resolution = true;  // pixel density
};

struct PictureSettings {
    ImageLimits limits;
    bool auto_orient = true;  // --no-auto-orient turns it off
    KeptMetadata keep;        // --keep, --strip
    Rgb background;           // --background, for alpha into a format without it
    EncodeOptions encode;
};

// Run once a picture is decoded, before the filter: checks what the picture carries (a damaged
// EXIF, XMP or profile block is dropped with a note in `picture.notes`), turns the pixels
// upright by the orientation unless `settings.auto_orient` is off, and drops what `settings.keep`
// does not keep. Fails only when memory runs out.
Status PrepareInput(DecodedPicture& picture, const PictureSettings& settings);

// Run before encoding into `format`: a picture with alpha going into a format without alpha is
// composited over `settings.background`, so that no colour hidden under transparent pixels
// shows; a 16-bit picture going into a format that holds 8 bits a sample (TIFF too, with JPEG
// compression) is rounded to 8 bits,
// with a note in `notes`. The colour profile must fit how the pixels are stored: a grey picture
// with a colour profile is written in colour, and a grey profile that would land on colour pixels
// is dropped with a note in `notes`. PNG "Comment" texts become comments in the other formats.
// Whatever else the format has no place for (the row's `holds`) is dropped with a note for each
// kind of data. The notes name the format, never the picture, so a batch can count them.
void PrepareOutput(Image& image, Metadata& metadata, const FormatInfo& format,
                   const PictureSettings& settings, std::vector<std::string>& notes);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PICTURE_PREPARATION_H
