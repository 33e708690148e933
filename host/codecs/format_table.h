// The file formats the host knows, one row each: their names, extensions and signature, what
// they hold, and the codec that reads and writes them. Input is recognised by content, output
// chosen by the file name's extension or --format. Every question about a format is answered
// here.

#ifndef RIPPLE_HOST_FORMAT_TABLE_H
#define RIPPLE_HOST_FORMAT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codecs/codec_interface.h"

namespace filterhost {

// One per row of the table, in the order --help lists them.
enum class ImageFormat {
    kPng,
    kJpeg,
    kBmp,
    kTiff,
    kGif,
    kWebp,
    kPnm,
    kHeic,
    kAvif,
    kJxl,
    kJp2,
    kJ2k
};

// What a file of the format can carry, as filterhost reads and writes it.
struct FormatHolds {
    bool alpha = false;
    // Grey pictures as grey (one channel), so that a grey colour profile fits them.
    bool grey = false;
    // Samples of 16 bits, which the writer keeps where it can (FormatHolds16Bits); several frames,
    // of which the host keeps the first today.
    bool sixteen_bit = false;
    bool animation = false;
    bool icc = false;
    bool exif = false;
    bool xmp = false;
    // XMP too long for one segment is stored as a main packet and extended parts (JPEG); a
    // format without it holds one packet of any length.
    bool xmp_in_parts = false;
    // Photoshop's image resources, and so IPTC.
    bool photoshop = false;
    bool comments = false;
    // Keyword-and-text entries; a comment is then one of them, under "Comment".
    bool texts = false;
    bool resolution = false;
};

// The container GUID the system's codecs (WIC on Windows) know a format by, as data, so that
// the table needs no system header; all zero where the host reads the format itself.
struct SystemContainer {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    bool empty() const { return data1 == 0 && data2 == 0 && data3 == 0; }
};

struct FormatInfo {
    ImageFormat format;
    const char* name;  // "JPEG", as messages say it
    // --format's values in lower case, the first as --help lists it; null after the last.
    const char* names[6];
    // Lower case, with the dot; null after the last.
    const char* extensions[6];
    SignatureTest signature;
    HeaderPeek peek;  // for the memory budget
    Decoder decode;   // the host's own, null where this build has none
    Encoder encode;   // likewise; null for a format filterhost never writes
    bool written;     // whether filterhost writes the format where a build brings a writer
    FormatHolds holds;
    const char* build_option;  // "FILTERHOST_WITH_PNG", or null for one always built in
    SystemContainer system;    // for the system's codecs where this build has none
    // Writes every frame of an animation; null where the build writes a format's first frame
    // only.
    AnimationEncoder encode_animation = nullptr;
};

// Every row, in the order --help lists them.
std::span<const FormatInfo* const> Formats();

const FormatInfo& FormatInfoOf(ImageFormat format);

const char* FormatName(ImageFormat format);

// Whether this build reads `format`, and whether it writes it.
bool FormatReadable(ImageFormat format);
bool FormatWritable(ImageFormat format);

// Whether the format stores an alpha channel; pictures with alpha are composited over a
// background before they go into one that does not.
bool FormatHoldsAlpha(ImageFormat format);

// Whether this build writes the format with 16 bits a sample: the format holds them and the
// writer is the host's own, or the system's where its encoder takes 16-bit samples. 16-bit
// pictures are rounded to 8 bits before they go into any other.
bool FormatHolds16Bits(ImageFormat format);

// Whether this build writes every frame of an animation into `format`; others get the first.
bool FormatAnimates(ImageFormat format);

// Whether the format stores grey pictures as grey (one channel), so that a grey colour profile
// fits them.
bool FormatHoldsGrey(ImageFormat format);

// The format whose extension ends `path`, in any letter case; nothing for any other name.
std::optional<ImageFormat> FormatFromExtension(const std::string& path);

// The format --format names, in any letter case: png, jpeg or jpg, tiff or tif, and so on.
std::optional<ImageFormat> FormatFromName(const std::string& name);

// The format whose signature `bytes` start with, whether or not this build reads it.
std::optional<ImageFormat> FormatOfContent(const std::uint8_t* bytes, std::size_t size);

// "PNG, JPEG, BMP, TIFF, GIF or WebP": every format's name, for messages.
std::string AllFormatNames();

// "png, jpeg, bmp, tiff or webp" with `separator` ", " and `last` " or ", or
// "png|jpeg|bmp|tiff|webp" with "|" and "|": the first name of each format filterhost writes.
std::string WrittenFormatNames(const char* separator, const char* last);

// ".png, .jpg, .jpeg, .bmp, .tif, .tiff or .webp": the extensions that choose an output format.
std::string WrittenExtensions();

}  // namespace filterhost

#endif  // RIPPLE_HOST_FORMAT_TABLE_H
