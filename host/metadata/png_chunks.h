// What a picture carries, as a PNG file's ancillary chunks hold it: the text chunks' places
// (XMP, Photoshop's raw profile, comments) shared by every PNG codec, and for a codec that
// hands over only the file's bytes (the system's on Windows), the chunks read from and written
// into those bytes.

#ifndef RIPPLE_HOST_PNG_CHUNKS_H
#define RIPPLE_HOST_PNG_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/expected.h"
#include "picture/metadata.h"

namespace filterhost {

inline constexpr const char* kPngXmpKeyword = "XML:com.adobe.xmp";
// Where ImageMagick keeps XMP: a raw profile (metadata/raw_profile.h) in a zTXt chunk.
inline constexpr const char* kPngRawXmpKeyword = "Raw profile type xmp";

// Keywords (of text chunks and of a profile's name) are 1 to 79 printable Latin-1 characters
// with no leading, trailing or doubled space.
bool IsPngKeyword(const std::string& keyword);

// Whether `text` is UTF-8 with at least one character beyond ASCII: a comment that is not
// Latin-1, for iTXt. Anything else is taken as Latin-1 bytes.
bool IsUtf8BeyondAscii(const std::string& text);

// Puts a text chunk's entry where it belongs: the first XMP packet (iTXt, or a raw profile)
// into `xmp`, a raw Photoshop or IPTC profile into `photoshop`, anything else into `texts`.
void TakePngText(TextEntry entry, Metadata& metadata);

// The text chunks that hold `metadata`, in the order they are written: its texts (with a
// usable keyword; the XMP one only when there is no packet), its comments as "Comment", its
// Photoshop resources as a raw profile, and its XMP packet last, as iTXt.
std::vector<TextEntry> PngTextsFor(const Metadata& metadata);

// Reads the metadata of a whole PNG file from its bytes: iCCP, pHYs, sRGB, gAMA, cHRM, eXIf
// and the text chunks, every length checked against the file and the compressed ones inflated
// within kMostMetadataBytes all together (a chunk that would take more is skipped rather than
// allocated for). A chunk whose CRC is wrong, or that is malformed, is
// skipped with a note. Fails for bytes that are not a PNG's chunks.
Status ReadPngMetadata(const std::uint8_t* bytes, std::size_t size, Metadata& metadata,
                       std::vector<std::string>& notes);

// An encoder's PNG file with its metadata replaced by `metadata`'s, right after IHDR: the
// profile as iCCP (or else PNG's own colour chunks), pHYs, eXIf and PngTextsFor as tEXt and
// iTXt; a profile that does not fit the colour type (RGB on grey samples) is left out. The
// deflate stream iCCP needs is written in stored blocks, which every reader inflates.
// The metadata chunks the encoder wrote itself are left out, everything else kept as it was.
Expected<std::vector<std::uint8_t>> WithPngMetadata(const std::uint8_t* bytes, std::size_t size,
                                                    const Metadata& metadata);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PNG_CHUNKS_H
