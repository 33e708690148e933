/*
 * Reads a PNG file's metadata chunks into Metadata and writes Metadata back into an encoder's PNG.
 * Both directions start with WalkChunks, which yields views into the caller's bytes, and both use
 * IsMetadataChunk to tell the chunks handled here from the rest. Reading passes one inflation
 * budget through all compressed chunks, and TakePngText sorts text entries into XMP, Photoshop
 * resources or plain texts. Writing puts the new chunks straight after IHDR, with PngTextsFor
 * choosing the texts, then copies the remaining chunks in their old order. Running out of memory
 * becomes a Failure in both public functions.
 */
#include "metadata/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "metadata/icc_profile.h"
#include "metadata/metadata_limit.h"
#include "metadata/photoshop_resources.h"
#include "metadata/raw_profile.h"
#include "metadata/zlib_inflate.h"
#include "support/byte_order.h"

namespace filterhost {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMostChunkBytes = 0x7FFFFFFF;  // PNG's own limit on a chunk's length

// PNG's CRC-32 of a chunk's type and data.
std::uint32_t ChunkCrc(const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

// Points into the file's bytes, which must outlive it. A wrong CRC is recorded here instead of
// failing the walk, so one damaged metadata chunk does not cost the others.
struct ChunkView {
    std::string_view type;
    const std::uint8_t* data;  // the data; the type is the 4 bytes before it
    std::size_t size;
    bool crc_right;
};

// The chunks from IHDR on, up to and with IEND (or the file's end), each inside the file.
Expected<std::vector<ChunkView>> WalkChunks(const std::uint8_t* bytes, std::size_t size) {
    if (size < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) {
        return Failure{"not a PNG file: no PNG signature"};
    }
    std::vector<ChunkView> chunks;
    std::size_t at = sizeof kSignature;
    // 12 bytes are a chunk's length, type and CRC around empty data. A shorter tail ends the walk
    // without an error, and so does a file that stops without IEND.
    while (size - at >= 12) {
        const std::uint32_t length = LoadBig32(bytes + at);
        // `length` counts the data alone. The loop's condition keeps size - at - 12 from wrapping,
        // and after this test the CRC behind the data is readable too.
        if (length > kMostChunkBytes || length > size - at - 12) {
            return Failure{"PNG chunks are damaged: a chunk runs past the end"};
        }
        const std::uint8_t* type = bytes + at + 4;
        const std::uint32_t crc = LoadBig32(type + 4 + length);
        chunks.push_back({std::string_view(reinterpret_cast<const char*>(type), 4), type + 4,
                          length, ChunkCrc(type, 4 + std::size_t{length}) == crc});
        at += 12 + std::size_t{length};
        if (chunks.back().type == "IEND") {
            break;
        }
    }
    // Callers rely on this: once the walk succeeds, front() exists and is IHDR.
    if (chunks.empty() || chunks.front().type != "IHDR") {
        return Failure{"PNG chunks are damaged: the file does not start with IHDR"};
    }
    return chunks;
}

// The NUL-terminated text at `at`, moving `at` past it; nothing when no NUL ends it.
std::optional<std::string> TakeNulTerminated(const ChunkView& chunk, std::size_t& at) {
    const auto* begin = chunk.data + at;
    const auto* end = chunk.data + chunk.size;
    const auto* nul = std::find(begin, end, std::uint8_t{0});
    if (nul == end) {
        return std::nullopt;
    }
    at += static_cast<std::size_t>(nul - begin) + 1;
    return std::string(begin, nul);
}

// The chunk's bytes from `at` to its end.
std::string RestOfChunk(const ChunkView& chunk, std::size_t at) {
    return std::string(chunk.data + at, chunk.data + chunk.size);
}

// The rest of the chunk from `at`, inflated when `compressed` (method 0 is deflate, the only
// one) to at most `budget` bytes, which it then takes from the budget; nothing when it does not
// inflate within it.
std::optional<std::string> Contents(const ChunkView& chunk, std::size_t at, bool compressed,
                                    std::uint8_t method, std::size_t& budget) {
    if (!compressed) {
        return RestOfChunk(chunk, at);
    }
    if (method != 0) {
        return std::nullopt;
    }
    // The whole remaining budget is the limit for this one chunk. A chunk that fails leaves the
    // budget as it was, and uncompressed contents do not draw on it.
    std::optional<std::vector<std::uint8_t>> inflated =
        InflateZlib(chunk.data + at, chunk.size - at, budget);
    if (!inflated) {
        return std::nullopt;
    }
    budget -= inflated->size();
    return std::string(inflated->begin(), inflated->end());
}

// A text chunk's entry; nothing for a malformed one, or one that does not inflate.
std::optional<TextEntry> ReadText(const ChunkView& chunk, std::size_t& budget) {
    // The three text types share the keyword and its NUL. After that tEXt has the text at once,
    // zTXt has a method byte first, and iTXt has a flag, a method, a language and a translated
    // keyword.
    std::size_t at = 0;
    std::optional<std::string> keyword = TakeNulTerminated(chunk, at);
    if (!keyword || !IsPngKeyword(*keyword)) {
        return std::nullopt;
    }
    TextEntry entry;
    entry.keyword = std::move(*keyword);
    std::optional<std::string> text;
    if (chunk.type == "tEXt") {
        text = RestOfChunk(chunk, at);
    } else if (chunk.type == "zTXt") {
        // The method byte must be there before it is read; a zTXt that ends with its keyword
        // leaves `text` unset and counts as malformed.
        if (at < chunk.size) {
            text = Contents(chunk, at + 1, true, chunk.data[at], budget);
        }
    } else if (chunk.size - at >= 2) {
        const bool compressed = chunk.data[at] != 0;
        const std::uint8_t method = chunk.data[at + 1];
        at += 2;
        std::optional<std::string> language = TakeNulTerminated(chunk, at);
        // `at` has moved past the language by now. Without a language there is no second read, as
        // `at` would still point at the language's start.
        std::optional<std::string> translated =
            language ? TakeNulTerminated(chunk, at) : std::nullopt;
        if (translated) {
            entry.international = true;
            entry.language = std::move(*language);
            entry.translated_keyword = std::move(*translated);
            text = Contents(chunk, at, compressed, method, budget);
        }
    }
    // An unset text means a malformed chunk; an empty one is a valid entry.
    if (!text) {
        return std::nullopt;
    }
    entry.text = std::move(*text);
    return entry;
}

// Callers keep `size` within kMostChunkBytes, so the cast loses nothing. `data` must not point
// into `out`, which may reallocate while it grows.
void AppendChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data,
                 std::size_t size) {
    AppendBig32(out, static_cast<std::uint32_t>(size));
    // The CRC covers the type and the data but not the length, so its range starts after the
    // length field.
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data, data + size);
    AppendBig32(out, ChunkCrc(out.data() + start, out.size() - start));
}

void AppendChunk(std::vector<std::uint8_t>& out, std::string_view type,
                 const std::vector<std::uint8_t>& data) {
    AppendChunk(out, type, data.data(), data.size());
}

void AppendText(std::vector<std::uint8_t>& data, const std::string& text) {
    data.insert(data.end(), text.begin(), text.end());
}

// `bytes` (less than kMostChunkBytes, so within zlib's sizes) as a zlib stream of stored
// deflate blocks, which zlib writes at level 0. With room from compressBound, zlib fails only
// for want of memory.
void AppendStoredZlib(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    const std::size_t start = out.size();
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    out.resize(start + size);
    if (compress2(out.data() + start, &size, bytes.data(), static_cast<uLong>(bytes.size()),
                  Z_NO_COMPRESSION) != Z_OK) {
        throw std::bad_alloc();
    }
    // compressBound gave an upper bound; compress2 has set `size` to the bytes it really wrote,
    // and the surplus is cut off.
    out.resize(start + size);
}

// The pHYs data: two 4-byte densities and a unit byte. Nothing comes back when a unit is set but
// there is no value per metre, or when a rounded value does not fit the field.
std::optional<std::vector<std::uint8_t>> PhysChunk(const Resolution& resolution) {
    const std::optional<double> x = resolution.XPerMetre();
    const std::optional<double> y = resolution.YPerMetre();
    double px = resolution.x;
    double py = resolution.y;
    std::uint8_t unit = 0;  // aspect ratio only
    if (x && y) {
        px = *x;
        py = *y;
        unit = 1;  // per metre
    } else if (resolution.unit != Resolution::Unit::kNone) {
        return std::nullopt;
    }
    px = std::round(px);
    py = std::round(py);
    // Written as a negated range so that NaN, for which every comparison is false, is refused as
    // well. A value of 0.4 rounds to 0 and is refused; 11811.02 is stored as 11811. The test must
    // come before the casts, which are undefined for values out of range.
    if (!(px >= 1 && px <= kMostChunkBytes && py >= 1 && py <= kMostChunkBytes)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    AppendBig32(data, static_cast<std::uint32_t>(px));
    AppendBig32(data, static_cast<std::uint32_t>(py));
    data.push_back(unit);
    return data;
}

// Whether a profile can go with the header's colour type: a grey one with grey samples, an RGB
// one with colour samples, as readers (and libpng's writer) require.
bool FitsColourType(const std::vector<std::uint8_t>& profile, const ChunkView& header) {
    if (profile.empty() || header.size < 13) {
        return false;
    }
    // Bit 2 of the colour type marks colour. Palette images are type 3, so the bit is set and they
    // take an RGB profile although their samples are indices.
    const bool grey = (header.data[9] & 2) == 0;  // colour types 0 and 4
    return IccColourSpace(profile) == (grey ? "GRAY" : "RGB");
}

// Lists what ReadPngMetadata interprets and WithPngMetadata leaves out when copying. A type added
// here needs a branch in the reader, or it is reported as malformed, and code in the writer, or it
// is lost from the output.
bool IsMetadataChunk(std::string_view type) {
    for (const std::string_view own :
         {"iCCP", "sRGB", "gAMA", "cHRM", "pHYs", "eXIf", "tEXt", "zTXt", "iTXt"}) {
        if (type == own) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsPngKeyword(const std::string& keyword) {
    // Length is counted in bytes, from 1 to 79.
    if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' || keyword.back() == ' ' ||
        keyword.find("  ") != std::string::npos) {
        return false;
    }
    return std::all_of(keyword.begin(), keyword.end(), [](char c) {
        // char may be signed, and then bytes from 128 up would compare as negative. The range
        // leaves out control characters and 160, Latin-1's no-break space.
        const auto u = static_cast<unsigned char>(c);
        return (u >= 32 && u <= 126) || u >= 161;
    });
}

// True needs both valid UTF-8 throughout and at least one character past ASCII. Plain ASCII and
// broken sequences alike give false, which makes PngTextsFor choose tEXt.
bool IsUtf8BeyondAscii(const std::string& text) {
    bool beyond = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            n = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 2;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 3;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // The lead and its n continuation bytes must all be present, which takes n + 1 bytes from
        // i.
        if (text.size() - i <= n) {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 << 6 | 0x29,
            // which is 0xE9.
            code = code << 6 | (next & 0x3Fu);
        }
        // Indexed by the number of continuation bytes, the least code that needs that many. E0 80
        // 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 gives 0xD800, a
        // surrogate, and is refused too.
        const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        beyond = true;
        i += n + 1;
    }
    return beyond;
}

// The first usable entry of a kind fills its field. Later ones, and raw profiles that do not
// decode, stay ordinary texts, so nothing is discarded here.
void TakePngText(TextEntry entry, Metadata& metadata) {
    if (entry.international && entry.keyword == kPngXmpKeyword && metadata.xmp.empty()) {
        metadata.xmp = std::move(entry.text);
        return;
    }
    if (!entry.international && entry.keyword == kPngRawXmpKeyword && metadata.xmp.empty()) {
        if (auto packet = RawProfileBytes(entry.text)) {
            metadata.xmp.assign(packet->begin(), packet->end());
            return;
        }
    }
    if (!entry.international && metadata.photoshop.empty() &&
        (entry.keyword == kRawIptcProfileKeyword || entry.keyword == "Raw profile type 8bim")) {
        if (auto block = PhotoshopBlockFromRawProfile(entry.text)) {
            metadata.photoshop = std::move(*block);
            return;
        }
    }
    metadata.texts.push_back(std::move(entry));
}

// Order of the result: the picture's own texts, its comments, the Photoshop block, then XMP.
// Comments written under "Comment" come back from TakePngText as texts, not as comments.
std::vector<TextEntry> PngTextsFor(const Metadata& metadata) {
    std::vector<TextEntry> texts;
    for (const TextEntry& text : metadata.texts) {
        // An XMP text is held back when metadata.xmp is set, since that packet is appended below
        // and the file would otherwise carry two.
        if (IsPngKeyword(text.keyword) &&
            (text.keyword != kPngXmpKeyword || metadata.xmp.empty())) {
            texts.push_back(text);
        }
    }
    for (const std::string& comment : metadata.comments) {
        // The third field picks the chunk: iTXt, whose text is UTF-8, for a comment that needs it,
        // and tEXt otherwise.
        texts.push_back({"Comment", comment, IsUtf8BeyondAscii(comment), "", ""});
    }
    if (!metadata.photoshop.empty()) {
        texts.push_back(
            {kRawIptcProfileKeyword, RawProfileText(metadata.photoshop), false, "", ""});
    }
    if (!metadata.xmp.empty()) {
        texts.push_back({kPngXmpKeyword, metadata.xmp, true, "", ""});
    }
    return texts;
}

// Fails only when the chunk walk fails or memory runs out; a bad metadata chunk costs a note and
// the reading goes on. When memory runs out midway, `metadata` keeps what was already read.
Status ReadPngMetadata(const std::uint8_t* bytes, std::size_t size, Metadata& metadata,
                       std::vector<std::string>& notes) {
    try {
        Expected<std::vector<ChunkView>> chunks = WalkChunks(bytes, size);
        if (!chunks) {
            return chunks.failure();
        }
        // What all compressed chunks together may inflate to.
        std::size_t budget = kMostMetadataBytes;
        for (const ChunkView& chunk : *chunks) {
            const std::string type(chunk.type);
            if (!IsMetadataChunk(chunk.type)) {
                continue;
            }
            if (!chunk.crc_right) {
                notes.push_back("PNG " + type + " chunk has a wrong CRC; skipped");
                continue;
            }
            PngColour& colour = metadata.png_colour;
            bool malformed = false;
            if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
                std::optional<TextEntry> entry = ReadText(chunk, budget);
                if (entry) {
                    TakePngText(std::move(*entry), metadata);
                }
                malformed = !entry;
            } else if (type == "iCCP") {
                std::size_t at = 0;
                std::optional<std::string> name = TakeNulTerminated(chunk, at);
                // The method byte follows the name's NUL, and the compressed profile starts one
                // byte later.
                std::optional<std::string> profile =
                    name && at < chunk.size ? Contents(chunk, at + 1, true, chunk.data[at], budget)
                                            : std::nullopt;
                // The first readable profile wins. A later one is still inflated and charged to
                // the budget, but then ignored without a note.
                if (profile && metadata.icc_profile.empty()) {
                    metadata.icc_profile.assign(profile->begin(), profile->end());
                    // "ICC Profile" is the name the writer falls back to, so it is kept as no
                    // name; an empty name is not a valid keyword and turns into "ICC Profile"
                    // again on writing.
                    metadata.icc_name = *name == "ICC Profile" ? "" : *name;
                }
                malformed = !profile;
            } else if (type == "pHYs" && chunk.size == 9 && chunk.data[8] <= 1) {
                Resolution resolution;
                resolution.x = LoadBig32(chunk.data);
                resolution.y = LoadBig32(chunk.data + 4);
                if (chunk.data[8] == 1) {
                    resolution.unit = Resolution::Unit::kCentimetre;
                    // The file counts pixels per metre: 11811 becomes 118.11 per centimetre. With
                    // unit byte 0 the two numbers are a bare aspect ratio and stay as they are.
                    resolution.x /= 100.0;
                    resolution.y /= 100.0;
                }
                metadata.resolution = resolution;
            } else if (type == "eXIf") {
                if (metadata.exif.empty()) {
                    metadata.exif.assign(chunk.data, chunk.data + chunk.size);
                }
            } else if (type == "sRGB" && chunk.size == 1 && chunk.data[0] <= 3) {
                colour.srgb_intent = chunk.data[0];
            } else if (type == "gAMA" && chunk.size == 4 && LoadBig32(chunk.data) != 0) {
                // A gamma of 0 is not accepted; it fails this condition and ends in the malformed
                // branch.
                colour.gamma = LoadBig32(chunk.data);
            } else if (type == "cHRM" && chunk.size == 32) {
                std::array<std::uint32_t, 8> values{};
                for (std::size_t v = 0; v < values.size(); ++v) {
                    values[v] = LoadBig32(chunk.data + 4 * v);
                }
                colour.chromaticities = values;
            } else {
                // Reached by a known type whose size or values failed its condition above, such as
                // a pHYs that is not 9 bytes long.
                malformed = true;
            }
            // What passes this test is zTXt, iTXt and iCCP, where a failure may also mean that the
            // budget ran out, so their note names both causes.
            if (malformed && type != "tEXt" && type != "pHYs" && type != "eXIf" && type != "sRGB" &&
                type != "gAMA" && type != "cHRM") {
                // One that may be compressed.
                notes.push_back("PNG " + type + " chunk is malformed or inflates past " +
                                std::to_string(kMostMetadataBytes >> 20) +
                                " MiB of metadata; skipped");
            } else if (malformed) {
                notes.push_back("PNG " + type + " chunk is malformed; skipped");
            }
        }
        return {};
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory for the PNG's metadata"};
    }
}

// The input's own metadata chunks are dropped even where `metadata` has nothing to replace them.
// Items that do not fit a chunk, or a profile of the wrong colour space, are left out without a
// note.
Expected<std::vector<std::uint8_t>> WithPngMetadata(const std::uint8_t* bytes, std::size_t size,
                                                    const Metadata& metadata) {
    try {
        Expected<std::vector<ChunkView>> chunks = WalkChunks(bytes, size);
        if (!chunks) {
            return chunks.failure();
        }
        std::vector<std::uint8_t> out(kSignature, kSignature + sizeof kSignature);
        out.reserve(size + metadata.icc_profile.size() + metadata.exif.size() + 4096);
        const ChunkView& header = chunks->front();
        // IHDR must be the first chunk. The colour chunks come next because PNG wants them before
        // PLTE and IDAT, which are copied at the end.
        AppendChunk(out, "IHDR", header.data, header.size);
        std::vector<std::uint8_t> data;
        // Half the chunk limit leaves ample room for the name and the overhead of stored blocks,
        // and keeps the sizes within zlib's uLong where that has 32 bits.
        if (FitsColourType(metadata.icc_profile, header) &&
            metadata.icc_profile.size() < kMostChunkBytes / 2) {
            AppendText(data, IsPngKeyword(metadata.icc_name) ? metadata.icc_name : "ICC Profile");
            data.push_back(0);  // name's end
            data.push_back(0);  // deflate
            AppendStoredZlib(data, metadata.icc_profile);
            AppendChunk(out, "iCCP", data);
        } else {
            // sRGB and iCCP exclude each other; gAMA and cHRM would only be overridden.
            const PngColour& colour = metadata.png_colour;
            if (colour.gamma) {
                // `data` is one buffer used again for chunk after chunk, so it is cleared before
                // it is filled.
                data.clear();
                AppendBig32(data, *colour.gamma);
                AppendChunk(out, "gAMA", data);
            }
            if (colour.chromaticities) {
                data.clear();
                for (const std::uint32_t value : *colour.chromaticities) {
                    AppendBig32(data, value);
                }
                AppendChunk(out, "cHRM", data);
            }
            if (colour.srgb_intent) {
                const auto intent = static_cast<std::uint8_t>(*colour.srgb_intent);
                AppendChunk(out, "sRGB", &intent, 1);
            }
        }
        if (metadata.resolution) {
            if (std::optional<std::vector<std::uint8_t>> phys = PhysChunk(*metadata.resolution)) {
                AppendChunk(out, "pHYs", *phys);
            }
        }
        if (!metadata.exif.empty() && metadata.exif.size() <= kMostChunkBytes) {
            AppendChunk(out, "eXIf", metadata.exif);
        }
        for (const TextEntry& text : PngTextsFor(metadata)) {
            data.clear();
            AppendText(data, text.keyword);
            data.push_back(0);
            if (text.international) {
                // Two zero bytes, the compression flag and the method, then language and
                // translated keyword, each ended by a NUL even when empty. ReadText takes them in
                // this same order.
                data.push_back(0);  // uncompressed
                data.push_back(0);
                AppendText(data, text.language);
                data.push_back(0);
                AppendText(data, text.translated_keyword);
                data.push_back(0);
            }
            AppendText(data, text.text);
            // Measured on the whole chunk data, so the keyword and the other fields count along
            // with the text.
            if (data.size() <= kMostChunkBytes) {
                AppendChunk(out, text.international ? "iTXt" : "tEXt", data);
            }
        }
        // Starts at 1 because IHDR is already written. IEND, when the input has one, is the last
        // view of the walk and so also ends the output.
        for (std::size_t i = 1; i < chunks->size(); ++i) {
            const ChunkView& chunk = (*chunks)[i];
            if (!IsMetadataChunk(chunk.type)) {
                AppendChunk(out, chunk.type, chunk.data, chunk.size);
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory for the PNG's metadata"};
    }
}

}  // namespace filterhost
