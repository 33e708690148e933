// What a picture carries, as a JPEG file's marker segments hold it: read from the segments
// before the first scan, and turned into the segments an encoder puts after its JFIF header.
// Any JPEG encoder or decoder can use it, whether it hands over segments (libjpeg) or only the
// file's bytes (the system's codecs on Windows).

#ifndef RIPPLE_HOST_JPEG_SEGMENTS_H
#define RIPPLE_HOST_JPEG_SEGMENTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/expected.h"
#include "picture/metadata.h"

namespace filterhost {

inline constexpr std::uint8_t kJpegApp0 = 0xE0;
inline constexpr std::uint8_t kJpegApp1 = 0xE1;
inline constexpr std::uint8_t kJpegApp2 = 0xE2;
inline constexpr std::uint8_t kJpegApp13 = 0xED;
inline constexpr std::uint8_t kJpegComment = 0xFE;

// One marker segment: its marker's second byte and its data, without the length field.
struct JpegSegment {
    std::uint8_t marker = 0;
    std::vector<std::uint8_t> data;
};

// Collects the metadata of APP1 (EXIF, XMP, extended XMP), APP2 (ICC chunks), APP13
// (Photoshop resources) and COM segments, given in file order. The first EXIF and the first
// XMP packet count, as in other readers.
class JpegMetadataCollector {
  public:
    explicit JpegMetadataCollector(Metadata& metadata) : metadata_(metadata) {}

    void Add(std::uint8_t marker, const std::uint8_t* data, std::size_t size);

    // Whether any APP2 segment held an ICC chunk.
    bool saw_icc_chunks() const { return !icc_chunks_.empty(); }

    // Joins the extended XMP the main packet points at (the pointer is removed when the
    // extension is not whole) and, with `join_icc`, the ICC chunks into the profile. What
    // cannot be joined is dropped with a note.
    void Finish(bool join_icc, std::vector<std::string>& notes);

  private:
    struct Part {
        std::string guid;
        std::uint32_t length;  // of the whole extension
        std::uint32_t offset;
        std::vector<std::uint8_t> data;
    };
    struct IccChunk {
        std::uint8_t sequence;
        std::uint8_t count;
        std::vector<std::uint8_t> data;
    };
    Metadata& metadata_;
    std::vector<Part> extended_xmp_;
    std::vector<IccChunk> icc_chunks_;
};

// Reads a whole JPEG file's metadata from its bytes: the segments above and JFIF's density,
// walked from the start-of-image marker to the first scan with every length checked against
// the file. Fails for bytes that are not a JPEG's marker segments.
Status ReadJpegMetadata(const std::uint8_t* bytes, std::size_t size, Metadata& metadata,
                        std::vector<std::string>& notes);

// Drops, with a note in `notes` for each, what no JPEG segment can hold and JpegMetadataSegments
// would leave out: an EXIF block past one segment, a profile past 255 chunks, a comment past one
// segment.
void DropWhatJpegSegmentsCannotHold(Metadata& metadata, std::vector<std::string>& notes);

// The segments that hold `metadata` in file order: EXIF, XMP and the extended XMP's parts, the
// ICC profile's chunks, the Photoshop resources, then the comments. What one segment cannot
// hold is split where the format says how, and otherwise left out, never cut short.
std::vector<JpegSegment> JpegMetadataSegments(const Metadata& metadata);

// An encoder's JPEG file with its metadata replaced by `metadata`'s: its JFIF header (one is
// added if it wrote none) takes the resolution, then come JpegMetadataSegments; the APP1,
// APP2, APP13 and COM segments it wrote itself are left out, everything else kept as it was.
Expected<std::vector<std::uint8_t>> WithJpegMetadata(const std::uint8_t* bytes, std::size_t size,
                                                     const Metadata& metadata);

}  // namespace filterhost

#endif  // RIPPLE_HOST_JPEG_SEGMENTS_H
