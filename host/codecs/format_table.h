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

// What a file of the format can carry, as filterhost reads and writes it.
struct FormatHolds {
    bool alpha = false;
    // Grey pictures as grey (one channel), so that a grey colour profile fits them.
    bool grey = false;
    // Samples of 16 bits, which the writer keeps where it can (FormatHolds16Bits).
    bool sixteen_bit = false;
    // Several frames, which the writer keeps where it can (FormatAnimates).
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
    // Where the system's codec for the format is an extension of its own to install: its name
    // ("HEIF") and the package that brings it ("the HEIF Image Extensions"); null where the
    // system comes with it.
    const char* codec = nullptr;
    const char* package = nullptr;

    bool empty() const { return data1 == 0 && data2 == 0 && data3 == 0; }
};

// Makes the struct holding it impossible to copy, while it stays an aggregate.
struct NotCopyable {
    NotCopyable() = default;
    NotCopyable(const NotCopyable&) = delete;
    NotCopyable& operator=(const NotCopyable&) = delete;
};

// A row is the format's handle: code passes `const FormatInfo&`, or a pointer where there may
// be no format, and compares rows by address; so a row is never copied.
struct FormatInfo {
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
    // What the encoder takes a pixel beyond the picture it is given, for the memory budget
    // (pipeline/picture_cost.h). Measured for PNG, TIFF and WebP on 24-megapixel pictures with
    // alpha (bench/batch_memory_bench.cpp: PNG and TIFF hold the compressed file, libwebp its
    // own planes and search structures); for the others as the peak memory a 12 MP JPEG into
    // each takes above the same into BMP.
    std::uint64_t encoder_bytes_per_pixel = 0;
    [[no_unique_address]] NotCopyable not_copyable = {};
};

// Every row, in the order --help lists them.
std::span<const FormatInfo* const> Formats();

// Whether this build reads the format, and whether it writes it.
bool FormatReadable(const FormatInfo& format);
bool FormatWritable(const FormatInfo& format);

// Whether this build writes the format with 16 bits a sample: the format holds them and the
// writer is the host's own, or the system's where its encoder takes 16-bit samples. 16-bit
// pictures are rounded to 8 bits before they go into any other.
bool FormatHolds16Bits(const FormatInfo& format);

// Whether this build writes every frame of an animation into the format; others get the first.
bool FormatAnimates(const FormatInfo& format);

// The format whose extension ends `path`, in any letter case; null for any other name.
const FormatInfo* FormatFromExtension(const std::string& path);

// The format --format names, in any letter case: png, jpeg or jpg, tiff or tif, and so on.
const FormatInfo* FormatFromName(const std::string& name);

// The format whose signature `bytes` start with, whether or not this build reads it; null for
// anything else.
const FormatInfo* FormatOfContent(const std::uint8_t* bytes, std::size_t size);

// "PNG, JPEG, BMP, ... or JPEG 2000": every format's name, for messages.
std::string AllFormatNames();

// "png, jpeg, bmp, ... or j2k" with `separator` ", " and `last` " or ", or "png|jpeg|...|j2k"
// with "|" and "|": the first name of each format filterhost writes.
std::string WrittenFormatNames(const char* separator, const char* last);

// ".png, .jpg, .jpeg, ... or .j2k": the extensions that choose an output format.
std::string WrittenExtensions();

}  // namespace filterhost

// Each row by name (kPngFormat, kJpegFormat, ...) and the list of them, kFormatRows, made by
// the build from the rows it compiles.
#include "codecs/format_rows.h"

#endif  // RIPPLE_HOST_FORMAT_TABLE_H
