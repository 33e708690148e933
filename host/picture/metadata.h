// What a picture carries besides its pixels, as the host moves it from the input file to the
// output file. Decoders fill what their format holds; encoders write what theirs can hold and
// leave the rest. The pixels are only moved by a filter, never recoloured, so a colour profile
// read from the input stays right for the output.

#ifndef RIPPLE_HOST_METADATA_H
#define RIPPLE_HOST_METADATA_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/image.h"

namespace filterhost {

// Pixel density as the file gave it, in its own unit, so that 72 dpi stays 72 dpi.
struct Resolution {
    enum class Unit {
        kNone,        // the numbers give the pixel aspect ratio only
        kInch,        // pixels per inch
        kCentimetre,  // pixels per centimetre
    };
    Unit unit = Unit::kNone;
    double x = 0;
    double y = 0;

    // Pixels per metre, as PNG and BMP store them; nothing for an aspect ratio.
    std::optional<double> XPerMetre() const;
    std::optional<double> YPerMetre() const;
};

// A PNG text chunk (tEXt, zTXt or iTXt). Text is Latin-1 for tEXt and zTXt, UTF-8 for iTXt.
struct TextEntry {
    std::string keyword;
    std::string text;
    bool international = false;  // iTXt: language and translated keyword below apply
    std::string language;
    std::string translated_keyword;
};

// PNG's own colour chunks, carried PNG to PNG. Values as stored in the file.
struct PngColour {
    std::optional<int> srgb_intent;                              // sRGB
    std::optional<std::uint32_t> gamma;                          // gAMA, times 100000
    std::optional<std::array<std::uint32_t, 8>> chromaticities;  // cHRM, times 100000
};

struct Metadata {
    std::vector<std::uint8_t> icc_profile;  // a whole ICC profile, or empty
    std::string icc_name;                   // PNG iCCP's profile name; empty for "ICC Profile"
    // EXIF as a TIFF structure ("II*\0" or "MM\0*" first), without JPEG's "Exif\0\0".
    std::vector<std::uint8_t> exif;
    std::string xmp;  // an XMP packet, UTF-8
    // The rest of an XMP packet too large for one JPEG segment, which the main packet's
    // xmpNote:HasExtendedXMP property points at.
    std::string extended_xmp;
    // Photoshop's image resources ("8BIM" blocks, the IPTC record among them), as JPEG's APP13
    // and TIFF's Photoshop tag hold them.
    std::vector<std::uint8_t> photoshop;
    std::vector<std::string> comments;  // JPEG COM segments, GIF comments
    std::vector<TextEntry> texts;       // PNG text chunks
    std::optional<Resolution> resolution;
    PngColour png_colour;
    // EXIF orientation 1 to 8 of the stored pixels (1: as stored). Decoders of formats with an
    // orientation of their own (TIFF) set it; for the others it comes from the EXIF.
    int orientation = 1;
    // Set by decoders whose library already turned the pixels upright by the file's own
    // rotation and mirror (HEIF): an EXIF orientation then only restates what was done, so it is
    // reset to 1 and never applied again.
    bool orientation_applied = false;

    bool empty() const;
};

// The frames of an animation after its first, each whole: composed on the canvas as a viewer
// shows it at that moment, so that each can be filtered alone and written as it is.
struct Animation {
    std::vector<Image> later_frames;
    std::vector<int> delays_ms;  // how long each frame shows, the first included
    int loop_count = 0;          // how many times it plays; 0 for ever
};

// What a decoder gives: the pixels (an animation's first frame), what came with them, and
// notes for the user about what was left behind (a damaged block that was skipped). Notes are
// not failures.
struct DecodedPicture {
    Image image;
    Metadata metadata;
    std::vector<std::string> notes;
    std::optional<Animation> animation = std::nullopt;  // for a file of more than one frame
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_METADATA_H
