/*
 * Splits a JPEG file into its marker segments, gathers metadata from them, and writes metadata
 * back as new segments without touching the compressed picture. For reading, WalkSegments feeds
 * each segment to a JpegMetadataCollector, whose Finish joins what was spread over several. For
 * writing, JpegMetadataSegments cuts the metadata into segments, and WithJpegMetadata puts them
 * between a fresh JFIF header and the encoder's remaining segments. Both sides use the same
 * signatures and size limits, so what one cuts the other can join.
 */
#include "metadata/jpeg_segments.h"

#include <algorithm>
#include <new>
#include <optional>

#include "metadata/jpeg_metadata.h"
#include "metadata/xmp_packet.h"
#include "support/byte_order.h"

namespace filterhost {

namespace {

constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::string_view kJfifSignature{"JFIF\0", 5};
// JFIF's header up to its thumbnail: signature, version, unit, densities, thumbnail size.
constexpr std::size_t kJfifHeaderBytes = 14;

// A match promises at least 14 bytes, so callers may read the version, unit and densities at
// offsets 5 to 11 without another check.
bool IsJfif(std::uint8_t marker, const std::uint8_t* data, std::size_t size) {
    return marker == kJpegApp0 && size >= kJfifHeaderBytes &&
           SegmentStartsWith(data, size, kJfifSignature);
}

// A marker segment where it lies in the file.
struct SegmentView {
    std::uint8_t marker;
    // Points into the caller's file buffer and owns nothing, so the buffer must outlive the walk.
    const std::uint8_t* data;
    std::size_t size;
};

// The segments from the start-of-image marker to the first scan, and where that scan's marker
// begins (the file's size when it has none).
struct SegmentWalk {
    std::vector<SegmentView> segments;
    std::size_t scan = 0;
};

// Jumps from marker to marker by each segment's length. Damage before the scan fails the whole
// walk, while a file that simply ends between segments gives the segments found so far.
Expected<SegmentWalk> WalkSegments(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != kStartOfImage) {
        return Failure{"not a JPEG file: no start-of-image marker"};
    }
    SegmentWalk walk;
    std::size_t at = 2;
    while (true) {
        if (at >= size) {
            walk.scan = size;
            return walk;
        }
        // Bytes that are no marker are skipped, as libjpeg skips them (with a warning), and
        // so are fill bytes before one.
        while (at < size && bytes[at] != 0xFF) {
            ++at;
        }
        // Remembers the first 0xFF of a run. For FF FF DA the scan begins at the first byte, so a
        // copy from there includes the whole marker with its fill.
        const std::size_t marker_at = at;
        while (at < size && bytes[at] == 0xFF) {
            ++at;
        }
        if (at >= size) {
            walk.scan = size;
            return walk;
        }
        const std::uint8_t marker = bytes[at++];
        if (marker == 0x00) {
            continue;  // an escaped 0xFF, no marker
        }
        if (marker == kStartOfScan || marker == kEndOfImage) {
            walk.scan = marker_at;
            return walk;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // markers without a length
        }
        // The position never passes the size, so this subtraction cannot wrap; it makes sure that
        // both length bytes can be read.
        if (size - at < 2) {
            return Failure{"JPEG marker segments are damaged: a segment's length is cut off"};
        }
        const std::size_t length = LoadBig16(bytes + at);
        // The length counts its own two bytes, so 2 means an empty segment, and anything less
        // would make length - 2 wrap below.
        if (length < 2 || length > size - at) {
            return Failure{"JPEG marker segments are damaged: a segment runs past the end"};
        }
        walk.segments.push_back({marker, bytes + at + 2, length - 2});
        at += length;
    }
}

void Append(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::uint8_t* data,
            std::size_t size) {
    // The length has to fit two bytes, so the caller must pass at most 65,533 bytes of data. The
    // 14 bytes of a JFIF header give 16, written as 00 10.
    const std::size_t length = size + 2;
    const std::uint8_t head[] = {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length & 0xFF)};
    out.insert(out.end(), head, head + 4);
    out.insert(out.end(), data, data + size);
}

JpegSegment Segment(std::uint8_t marker, std::string_view signature, const void* data,
                    std::size_t size) {
    JpegSegment segment{marker, std::vector<std::uint8_t>(signature.begin(), signature.end())};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    segment.data.insert(segment.data.end(), bytes, bytes + size);
    return segment;
}

}  // namespace

void JpegMetadataCollector::Add(std::uint8_t marker, const std::uint8_t* data, std::size_t size) {
    if (marker == kJpegComment) {
        metadata_.comments.emplace_back(reinterpret_cast<const char*>(data), size);
    } else if (marker == kJpegApp1) {
        // The first EXIF block and the first XMP packet win: once a field is filled, a later
        // segment of the same kind fails the empty test and is ignored.
        if (metadata_.exif.empty() && SegmentStartsWith(data, size, kJpegExifSignature)) {
            metadata_.exif.assign(data + kJpegExifSignature.size(), data + size);
        } else if (metadata_.xmp.empty() && SegmentStartsWith(data, size, kJpegXmpSignature)) {
            metadata_.xmp.assign(reinterpret_cast<const char*>(data) + kJpegXmpSignature.size(),
                                 size - kJpegXmpSignature.size());
        } else if (size > kJpegExtendedXmpHeader &&
                   SegmentStartsWith(data, size, kJpegExtendedXmpSignature)) {
            // The size test above ensures the full 75-byte header and at least one byte of data,
            // so these fixed offsets stay inside the segment.
            const std::uint8_t* header = data + kJpegExtendedXmpSignature.size();
            extended_xmp_.push_back(
                {std::string(reinterpret_cast<const char*>(header), 32), LoadBig32(header + 32),
                 LoadBig32(header + 36),
                 std::vector<std::uint8_t>(data + kJpegExtendedXmpHeader, data + size)});
        }
    } else if (marker == kJpegApp2 && size >= kJpegIccSignature.size() + 2 &&
               SegmentStartsWith(data, size, kJpegIccSignature)) {
        const std::uint8_t* header = data + kJpegIccSignature.size();
        // Chunks are only stored here, because they may arrive out of order; Finish checks and
        // joins them.
        icc_chunks_.push_back(
            {header[0], header[1], std::vector<std::uint8_t>(header + 2, data + size)});
    } else if (marker == kJpegApp13 && SegmentStartsWith(data, size, kJpegPhotoshopSignature)) {
        // A block too large for one segment goes on in the next ones, in order.
        metadata_.photoshop.insert(metadata_.photoshop.end(), data + kJpegPhotoshopSignature.size(),
                                   data + size);
    }
}

// Call this once, after the last Add. A second call would append the profile's chunks again.
void JpegMetadataCollector::Finish(bool join_icc, std::vector<std::string>& notes) {
    if (const std::optional<std::string> guid = ExtendedXmpGuid(metadata_.xmp)) {
        std::vector<Part> parts = std::move(extended_xmp_);
        // Parts with another GUID belong to some other packet and must not be mixed in.
        std::erase_if(parts, [&](const Part& part) { return part.guid != *guid; });
        std::sort(parts.begin(), parts.end(),
                  [](const Part& a, const Part& b) { return a.offset < b.offset; });
        std::string joined;
        for (const Part& part : parts) {
            // A part is taken only if it starts exactly where the joined text ends, so a gap, an
            // overlap or a repeated part stops the loop. The joined text never exceeds the common
            // length, so the subtraction cannot wrap.
            if (part.length != parts.front().length || part.offset != joined.size() ||
                part.data.size() > part.length - joined.size()) {
                break;
            }
            joined.append(part.data.begin(), part.data.end());
        }
        // Stopping early shows up here as a short total. Of 100,000 bytes cut at 65,458, losing
        // the second part leaves 65,458, and the extension is dropped whole rather than kept in
        // part.
        if (parts.empty() || joined.size() != parts.front().length) {
            notes.emplace_back("the extended XMP the packet points at is incomplete; dropped it");
            RemoveExtendedXmpPointer(metadata_.xmp);
        } else {
            metadata_.extended_xmp = std::move(joined);
        }
    }
    // Without join_icc the chunks stay as collected and the profile field is not touched.
    if (!join_icc || icc_chunks_.empty()) {
        return;
    }
    // Chunks 1 to N of one count, each once, in any order.
    std::sort(icc_chunks_.begin(), icc_chunks_.end(),
              [](const IccChunk& a, const IccChunk& b) { return a.sequence < b.sequence; });
    // After sorting, chunk i must carry the number i + 1. Three chunks numbered 1, 1, 2 fail at
    // the second, and a missing chunk already fails on the count.
    bool whole = icc_chunks_.size() == icc_chunks_.front().count;
    for (std::size_t i = 0; whole && i < icc_chunks_.size(); ++i) {
        whole = icc_chunks_[i].sequence == i + 1 && icc_chunks_[i].count == icc_chunks_.size();
    }
    if (!whole) {
        notes.emplace_back("ICC profile chunks are incomplete or inconsistent; profile dropped");
        return;
    }
    // Joining starts only when the set is whole, so the check never leaves a partial profile
    // behind.
    for (const IccChunk& chunk : icc_chunks_) {
        metadata_.icc_profile.insert(metadata_.icc_profile.end(), chunk.data.begin(),
                                     chunk.data.end());
    }
}

Status ReadJpegMetadata(const std::uint8_t* bytes, std::size_t size, Metadata& metadata,
                        std::vector<std::string>& notes) {
    try {
        // The walk finishes before any metadata is stored, so a damaged file leaves the caller's
        // metadata as it was. Running out of memory later may leave it partly filled.
        Expected<SegmentWalk> walk = WalkSegments(bytes, size);
        if (!walk) {
            return walk.failure();
        }
        JpegMetadataCollector collector(metadata);
        bool jfif = false;
        for (const SegmentView& segment : walk->segments) {
            // Only the first JFIF header sets the resolution. Its unit is at offset 7 and its
            // densities are at 8 and 10, most significant byte first.
            if (!jfif && IsJfif(segment.marker, segment.data, segment.size)) {
                jfif = true;
                metadata.resolution = ResolutionFromJfif(
                    {segment.data[7], LoadBig16(segment.data + 8), LoadBig16(segment.data + 10)});
            }
            collector.Add(segment.marker, segment.data, segment.size);
        }
        collector.Finish(true, notes);
        return {};
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory for the JPEG's metadata"};
    }
}

// JpegMetadataSegments skips oversized EXIF blocks, profiles and comments without a word, so call
// this first to have them reported in the notes.
void DropWhatJpegSegmentsCannotHold(Metadata& metadata, std::vector<std::string>& notes) {
    const auto kib = [](std::size_t bytes) {
        // Rounds up to whole KiB: 70,000 bytes are reported as 69 KiB.
        return std::to_string((bytes + 1023) >> 10) + " KiB";
    };
    if (metadata.exif.size() > kJpegSegmentRoom - kJpegExifSignature.size()) {
        notes.push_back("the EXIF block is " + kib(metadata.exif.size()) +
                        ", more than a JPEG segment holds (64 KiB); dropped it");
        metadata.exif.clear();
    }
    if (metadata.icc_profile.size() > kJpegIccRoom) {
        notes.push_back("the colour profile is " + kib(metadata.icc_profile.size()) +
                        ", more than JPEG's 255 profile segments hold; dropped it");
        metadata.icc_profile.clear();
        // The name goes with the profile, so that none is left describing a profile that is gone.
        metadata.icc_name.clear();
    }
    const std::size_t comments = metadata.comments.size();
    std::erase_if(metadata.comments,
                  [](const std::string& comment) { return comment.size() > kJpegSegmentRoom; });
    if (const std::size_t dropped = comments - metadata.comments.size(); dropped > 0) {
        notes.push_back(dropped == 1
                            ? "a comment longer than a JPEG segment holds (64 KiB); dropped it"
                            : std::to_string(dropped) +
                                  " comments longer than a JPEG segment holds (64 KiB); "
                                  "dropped them");
    }
}

// The limits are tested again here, so the result fits Append's two-byte length even if nothing
// was dropped beforehand.
std::vector<JpegSegment> JpegMetadataSegments(const Metadata& metadata) {
    std::vector<JpegSegment> segments;
    if (!metadata.exif.empty() &&
        metadata.exif.size() <= kJpegSegmentRoom - kJpegExifSignature.size()) {
        segments.push_back(
            Segment(kJpegApp1, kJpegExifSignature, metadata.exif.data(), metadata.exif.size()));
    }
    const bool xmp =
        !metadata.xmp.empty() && metadata.xmp.size() <= kJpegSegmentRoom - kJpegXmpSignature.size();
    if (xmp) {
        segments.push_back(
            Segment(kJpegApp1, kJpegXmpSignature, metadata.xmp.data(), metadata.xmp.size()));
    }
    const std::optional<std::string> guid = ExtendedXmpGuid(metadata.xmp);
    // The extension is found through the GUID in the main packet, so it is written only if that
    // packet is written too.
    if (guid && xmp) {
        // The extension in parts after the main packet, each saying where it goes.
        constexpr std::size_t kRoom = kJpegSegmentRoom - kJpegExtendedXmpHeader;
        const std::string& extension = metadata.extended_xmp;
        for (std::size_t at = 0; at < extension.size(); at += kRoom) {
            std::string header = *guid;
            // The total length comes first and the part's offset second, each as four bytes. The
            // second part's offset, 65,458, is written as 00 00 FF B2.
            for (const std::size_t value : {extension.size(), at}) {
                for (int shift = 24; shift >= 0; shift -= 8) {
                    header += static_cast<char>(value >> shift & 0xFF);
                }
            }
            header.append(extension, at, std::min(kRoom, extension.size() - at));
            segments.push_back(
                Segment(kJpegApp1, kJpegExtendedXmpSignature, header.data(), header.size()));
        }
    }
    const std::vector<std::uint8_t>& icc = metadata.icc_profile;
    if (!icc.empty() && icc.size() <= kJpegIccRoom) {
        // Rounds up, so a short rest gets its own chunk: 100,000 bytes make two chunks, of 65,519
        // and 34,481 bytes.
        const std::size_t count = (icc.size() + kJpegIccChunkRoom - 1) / kJpegIccChunkRoom;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = i * kJpegIccChunkRoom;
            std::vector<std::uint8_t> chunk(kJpegIccSignature.begin(), kJpegIccSignature.end());
            // Numbers start at 1, as Finish expects. The room check above limits the count to 255,
            // so both numbers fit a byte.
            chunk.push_back(static_cast<std::uint8_t>(i + 1));
            chunk.push_back(static_cast<std::uint8_t>(count));
            chunk.insert(chunk.end(), icc.begin() + static_cast<std::ptrdiff_t>(at),
                         icc.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(icc.size(), at + kJpegIccChunkRoom)));
            segments.push_back({kJpegApp2, std::move(chunk)});
        }
    }
    constexpr std::size_t kPhotoshopRoom = kJpegSegmentRoom - kJpegPhotoshopSignature.size();
    // These parts carry no number, so their order in the file is all that lets Add join them
    // again. Empty data produces no segment.
    for (std::size_t at = 0; at < metadata.photoshop.size(); at += kPhotoshopRoom) {
        segments.push_back(Segment(kJpegApp13, kJpegPhotoshopSignature,
                                   metadata.photoshop.data() + at,
                                   std::min(kPhotoshopRoom, metadata.photoshop.size() - at)));
    }
    for (const std::string& comment : metadata.comments) {
        if (comment.size() <= kJpegSegmentRoom) {
            segments.push_back(Segment(kJpegComment, {}, comment.data(), comment.size()));
        }
    }
    return segments;
}

// Builds a new file and leaves the input bytes alone, so a failure costs the caller nothing.
Expected<std::vector<std::uint8_t>> WithJpegMetadata(const std::uint8_t* bytes, std::size_t size,
                                                     const Metadata& metadata) {
    try {
        Expected<SegmentWalk> walk = WalkSegments(bytes, size);
        if (!walk) {
            return walk.failure();
        }
        // JFIF 1.01 unless the encoder said otherwise; the density from the resolution, or
        // square pixels without a unit.
        std::uint8_t jfif[kJfifHeaderBytes] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        // Points into the walk's vector and is compared by address later, so that vector must not
        // change in between.
        const SegmentView* own_jfif = nullptr;
        for (const SegmentView& segment : walk->segments) {
            if (IsJfif(segment.marker, segment.data, segment.size)) {
                own_jfif = &segment;
                // Only the version is taken from the encoder's header; its density and thumbnail
                // are not carried over.
                jfif[5] = segment.data[5];
                jfif[6] = segment.data[6];
                break;
            }
        }
        if (metadata.resolution) {
            // With no usable density the template's 1:1 without a unit stays. For 300 per inch the
            // unit is 1 and each density is written as 01 2C.
            if (const std::optional<JfifDensity> density = JfifDensityFor(*metadata.resolution)) {
                jfif[7] = density->unit;
                jfif[8] = static_cast<std::uint8_t>(density->x >> 8);
                jfif[9] = static_cast<std::uint8_t>(density->x & 0xFF);
                jfif[10] = static_cast<std::uint8_t>(density->y >> 8);
                jfif[11] = static_cast<std::uint8_t>(density->y & 0xFF);
            }
        }
        std::vector<std::uint8_t> out;
        // The extra 4,096 bytes only save reallocations; the vector still grows when the metadata
        // needs more.
        out.reserve(size + 4096);
        out.push_back(0xFF);
        out.push_back(kStartOfImage);
        // JFIF requires its header straight after the start-of-image marker, so it goes in before
        // the metadata segments.
        Append(out, kJpegApp0, jfif, sizeof jfif);
        for (const JpegSegment& segment : JpegMetadataSegments(metadata)) {
            Append(out, segment.marker, segment.data.data(), segment.data.size());
        }
        for (const SegmentView& segment : walk->segments) {
            // The encoder's own APP1, APP2, APP13 and comment segments are left out even when the
            // metadata has nothing to replace them. Tables and frame headers have other markers
            // and are copied in their old order, which the decoder needs.
            const bool replaced = &segment == own_jfif || segment.marker == kJpegApp1 ||
                                  segment.marker == kJpegApp2 || segment.marker == kJpegApp13 ||
                                  segment.marker == kJpegComment;
            if (!replaced) {
                Append(out, segment.marker, segment.data, segment.size);
            }
        }
        // Everything from the scan's marker on, later scans included, is copied byte for byte. If
        // the walk reached the file's end without finding one, this adds nothing.
        out.insert(out.end(), bytes + walk->scan, bytes + size);
        return out;
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory for the JPEG's metadata"};
    }
}

}  // namespace filterhost
