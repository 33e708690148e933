/*
 * Reads a classic TIFF's first directory into Metadata, and writes metadata into a finished TIFF
 * without moving the bytes already there. Writing copies the encoder's file, appends the new
 * values and a new first directory at its end, and then points the header there.
 * WithNewFirstDirectory does that work for WithTiffMetadata and WithTiffExif, which differ in the
 * encoder's tags they replace and in the entries their callback lists. The camera's EXIF travels
 * as TiffEntryToWrite lists.
 */
#include "metadata/tiff_metadata.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "metadata/metadata_limit.h"
#include "metadata/photoshop_resources.h"
#include "metadata/tiff_directory.h"
#include "metadata/tiff_exif.h"

namespace filterhost {

namespace {

constexpr std::uint16_t kDescriptionTag = 270;
constexpr std::uint16_t kXmpTag = 700;
constexpr std::uint16_t kIptcTag = 33723;
constexpr std::uint16_t kPhotoshopTag = 34377;
constexpr std::uint16_t kIccTag = 34675;

// Tags whose entries WithTiffMetadata drops from the encoder's directory. Orientation is here but
// not in kTiffMetadataTags, so an EXIF block's own orientation still passes through CameraEntries.
constexpr std::array<std::uint16_t, 6> kOwnTags = {kDescriptionTag, kOrientationTag, kXmpTag,
                                                   kIptcTag,        kPhotoshopTag,   kIccTag};

using NewEntry = TiffEntryToWrite;

// The count is the size in bytes, which fits types of 1 byte; for others the caller corrects it,
// as MetadataEntries does for IPTC.
NewEntry Blob(std::uint16_t tag, std::uint16_t type, const std::uint8_t* data, std::size_t size) {
    return {tag,
            type,
            static_cast<std::uint32_t>(size),
            std::vector<std::uint8_t>(data, data + size),
            {}};
}

}  // namespace

// Leaves `metadata` untouched, without a note, when the header or the first directory cannot be
// read. When a tag occurs twice the later value replaces the earlier, except for descriptions,
// which each add a comment.
void ReadTiffMetadata(const std::uint8_t* bytes, std::size_t size, Metadata& metadata,
                      std::vector<std::string>& notes) {
    const std::optional<TiffBytes> tiff = TiffBytes::Open(bytes, size);
    if (!tiff) {
        return;
    }
    const std::uint32_t first = tiff->Read(4, 4);
    const std::optional<std::size_t> count = TiffEntryCount(*tiff, first);
    if (!count) {
        return;
    }
    std::vector<std::uint8_t> iptc;
    for (std::size_t i = 0; i < *count; ++i) {
        const TiffEntry entry = ReadTiffEntry(*tiff, first + 2 + i * kTiffEntryBytes);
        if (!entry.value) {
            continue;
        }
        const std::uint8_t* value = bytes + *entry.value;
        const std::uint8_t* end = value + entry.size;
        switch (entry.tag) {
            case kIccTag:
                metadata.icc_profile.assign(value, end);
                break;
            case kPhotoshopTag:
                metadata.photoshop.assign(value, end);
                break;
            // Taken as stored, even under a LONG type: IPTC is a byte stream, with no 32-bit
            // numbers to turn.
            case kIptcTag:
                iptc.assign(value, end);
                break;
            case kXmpTag: {
                std::string xmp(value, end);
                // Some writers count the packet's closing NUL.
                while (!xmp.empty() && xmp.back() == '\0') {
                    xmp.pop_back();
                }
                metadata.xmp = std::move(xmp);
                break;
            }
            case kDescriptionTag:
                if (entry.type == kTiffAscii) {
                    // Up to the first NUL, as a C string.
                    std::string description(value, std::find(value, end, std::uint8_t{0}));
                    if (!description.empty()) {
                        metadata.comments.push_back(std::move(description));
                    }
                }
                break;
            default:
                break;
        }
    }
    // Waits for the whole directory: the IPTC tag, 33723, sorts before Photoshop's, 34377, so in a
    // sorted directory the loop meets it first.
    if (metadata.photoshop.empty() && !iptc.empty()) {
        metadata.photoshop = PhotoshopBlockFromIptc(iptc.data(), iptc.size());
    }
    // A second pass over the same directory, for the camera tags. It replaces `exif` even when it
    // finds none.
    metadata.exif = ExifFromTiffFile(bytes, size, notes);
}

namespace {

// The directory entries that carry `metadata`, in a file of the given byte order.
std::vector<NewEntry> MetadataEntries(const Metadata& metadata, bool little) {
    std::vector<NewEntry> added;
    if (!metadata.comments.empty()) {
        std::string description;
        // Comments share one description, a line each: "a" and "bc" give a, newline, b, c and the
        // closing NUL that TIFF counts, so 5 bytes.
        for (const std::string& comment : metadata.comments) {
            description += (description.empty() ? "" : "\n") + comment;
        }
        description.push_back('\0');
        added.push_back(Blob(kDescriptionTag, kTiffAscii,
                             reinterpret_cast<const std::uint8_t*>(description.data()),
                             description.size()));
    }
    // 1 is TIFF's default and needs no entry; values outside 1 to 8 are not orientations.
    if (metadata.orientation >= 2 && metadata.orientation <= 8) {
        NewEntry orientation{kOrientationTag, kTiffShort, 1, std::vector<std::uint8_t>(2), {}};
        WriteTiffNumber(orientation.value.data(), 2,
                        static_cast<std::uint32_t>(metadata.orientation), little);
        added.push_back(std::move(orientation));
    }
    if (!metadata.xmp.empty()) {
        added.push_back(Blob(kXmpTag, kTiffByte,
                             reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()),
                             metadata.xmp.size()));
    }
    if (!metadata.photoshop.empty()) {
        // Readers that look for IPTC in its own tag find it there too, in whole 32-bit
        // words, as Photoshop writes it.
        std::vector<std::uint8_t> iptc = IptcRecord(metadata.photoshop);
        if (!iptc.empty()) {
            // Zero bytes fill the last word: a 10-byte record grows to 12, and the count below
            // goes from 12 bytes to 3 LONGs.
            iptc.resize((iptc.size() + 3) / 4 * 4);
            NewEntry entry = Blob(kIptcTag, kTiffLong, iptc.data(), iptc.size());
            entry.count /= 4;
            added.push_back(std::move(entry));
        }
        added.push_back(
            Blob(kPhotoshopTag, kTiffByte, metadata.photoshop.data(), metadata.photoshop.size()));
    }
    if (!metadata.icc_profile.empty()) {
        added.push_back(Blob(kIccTag, kTiffUndefined, metadata.icc_profile.data(),
                             metadata.icc_profile.size()));
    }
    return added;
}

}  // namespace

namespace {

// The file with a new first directory at its end: the encoder's entries but those of tags in
// `replaced`, and then the `added` ones whose tags the encoder's directory does not keep.
Expected<std::vector<std::uint8_t>> WithNewFirstDirectory(
    const std::uint8_t* bytes, std::size_t size, std::span<const std::uint16_t> replaced,
    const std::function<Expected<std::vector<NewEntry>>(bool little)>& added_in_order) {
    const std::optional<TiffBytes> tiff = TiffBytes::Open(bytes, size);
    if (!tiff) {
        return Failure{"not a classic TIFF file"};
    }
    const std::uint32_t first = tiff->Read(4, 4);
    const std::optional<std::size_t> count = TiffEntryCount(*tiff, first);
    // Where the 4-byte offset of the next directory lies, after the count and the entries: a
    // directory at 8 with 2 entries has it at 34. `count` is tested only on the next line, hence
    // the value_or.
    const std::uint64_t link = first + 2 + std::uint64_t{count.value_or(0)} * kTiffEntryBytes;
    if (!count || !tiff->Holds(link, 4)) {
        return Failure{"the TIFF's first directory lies outside it"};
    }
    const bool little = tiff->little();
    try {
        // Asked for through a callback because the byte order is known only once the header is
        // read. A failure ends the work before the file is copied.
        Expected<std::vector<NewEntry>> listed = added_in_order(little);
        if (!listed) {
            return listed.failure();
        }
        const std::vector<NewEntry>& added = *listed;
        // Strips and old directory stay at their places in the copy, so the offsets in the kept
        // entries remain right. The old directory is left behind as bytes the header no longer
        // points at.
        std::vector<std::uint8_t> out(bytes, bytes + size);
        std::vector<std::array<std::uint8_t, kTiffEntryBytes>> entries;
        std::vector<std::uint16_t> kept_tags;
        for (std::size_t i = 0; i < *count; ++i) {
            const std::size_t at = first + 2 + i * kTiffEntryBytes;
            const auto tag = static_cast<std::uint16_t>(tiff->Read(at, 2));
            if (std::find(replaced.begin(), replaced.end(), tag) == replaced.end()) {
                std::array<std::uint8_t, kTiffEntryBytes> entry{};
                // The 12 bytes go over raw, neither decoded nor checked, so an entry of an unknown
                // type survives.
                std::copy(bytes + at, bytes + at + kTiffEntryBytes, entry.begin());
                entries.push_back(entry);
                kept_tags.push_back(tag);
            }
        }
        for (const NewEntry& item : added) {
            // The first holder of a tag wins: an encoder entry that was kept, then the earlier of
            // two added ones. With an orientation of 6 in `metadata`, that entry is listed before
            // the camera's and is the one written.
            if (std::find(kept_tags.begin(), kept_tags.end(), item.tag) != kept_tags.end()) {
                continue;
            }
            kept_tags.push_back(item.tag);
            std::array<std::uint8_t, kTiffEntryBytes> entry{};
            WriteTiffNumber(entry.data(), 2, item.tag, little);
            WriteTiffNumber(entry.data() + 2, 2, item.type, little);
            WriteTiffNumber(entry.data() + 4, 4, item.count, little);
            if (!item.directory.empty()) {
                // Lays out the nested directory and its values at the end of `out`. Their offsets
                // count from the start of the file, as `out` begins with its header.
                const std::optional<std::uint32_t> at =
                    AppendTiffDirectory(out, item.directory, little);
                if (!at) {
                    return Failure{"the TIFF would grow past 4 GiB"};
                }
                WriteTiffNumber(entry.data() + 8, 4, *at, little);
            } else if (item.value.size() <= 4) {
                std::copy(item.value.begin(), item.value.end(), entry.begin() + 8);
            } else {
                // Values start on a word boundary, as TIFF asks.
                out.resize(out.size() + out.size() % 2);
                // Tested before the cast to 32 bits below; the final size is bounded once the
                // directory is added.
                if (out.size() > std::numeric_limits<std::uint32_t>::max()) {
                    return Failure{"the TIFF would grow past 4 GiB"};
                }
                WriteTiffNumber(entry.data() + 8, 4, static_cast<std::uint32_t>(out.size()),
                                little);
                out.insert(out.end(), item.value.begin(), item.value.end());
            }
            entries.push_back(entry);
        }
        // Entries in ascending tag order, as TIFF requires.
        const auto tag_of = [little](const std::array<std::uint8_t, kTiffEntryBytes>& entry) {
            // The entries are already in the file's byte order, so the tag is put together again
            // from its first two bytes: little-endian 12 01 is 0x0112.
            return little ? entry[0] | entry[1] << 8 : entry[0] << 8 | entry[1];
        };
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const auto& a, const auto& b) { return tag_of(a) < tag_of(b); });
        out.resize(out.size() + out.size() % 2);
        const std::size_t directory = out.size();
        if (directory + 2 + entries.size() * kTiffEntryBytes + 4 >
                std::numeric_limits<std::uint32_t>::max() ||
            entries.size() > 0xFFFF) {
            return Failure{"the TIFF would grow past 4 GiB"};
        }
        out.resize(directory + 2);
        WriteTiffNumber(out.data() + directory, 2, static_cast<std::uint32_t>(entries.size()),
                        little);
        for (const auto& entry : entries) {
            out.insert(out.end(), entry.begin(), entry.end());
        }
        // The next directory (a second page) stays linked.
        out.insert(out.end(), bytes + link, bytes + link + 4);
        // Last of all the header is turned to the new directory, which makes the added entries
        // take effect.
        WriteTiffNumber(out.data() + 4, 4, static_cast<std::uint32_t>(directory), little);
        return out;
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory for the TIFF's metadata"};
    }
}

// The camera entries of `exif`, in the byte order `little` says; the metadata blocks come
// from the picture's own fields.
Expected<std::vector<NewEntry>> CameraEntries(const std::vector<std::uint8_t>& exif, bool little) {
    const std::optional<TiffBytes> block = TiffBytes::Open(exif.data(), exif.size());
    // An empty block, or one that is no TIFF structure, gives no entries instead of a failure, so
    // a picture without EXIF is still written.
    if (!block) {
        return std::vector<NewEntry>{};
    }
    CameraCopy copy;
    // The values come out in the target file's order, which may differ from the block's own.
    std::vector<NewEntry> entries = ReadCameraEntries(*block, little, kTiffMetadataTags, copy);
    // Fails the write, unlike ExifFromTiffFile, which drops the entries with a note.
    if (copy.too_large) {
        return Failure{"the EXIF block's entries claim more than the " +
                       std::to_string(kMostMetadataBytes >> 20) +
                       " MiB of a picture's metadata between them"};
    }
    return entries;
}

}  // namespace

Expected<std::vector<std::uint8_t>> WithTiffMetadata(const std::uint8_t* bytes, std::size_t size,
                                                     const Metadata& metadata) {
    return WithNewFirstDirectory(
        bytes, size, kOwnTags, [&metadata](bool little) -> Expected<std::vector<NewEntry>> {
            // The picture's own fields go first, so that they win over the camera's for the same
            // tag.
            std::vector<NewEntry> added = MetadataEntries(metadata, little);
            Expected<std::vector<NewEntry>> camera = CameraEntries(metadata.exif, little);
            if (!camera) {
                return camera.failure();
            }
            added.insert(added.end(), std::make_move_iterator(camera->begin()),
                         std::make_move_iterator(camera->end()));
            return added;
        });
}

Expected<std::vector<std::uint8_t>> WithTiffExif(const std::uint8_t* bytes, std::size_t size,
                                                 const std::vector<std::uint8_t>& exif) {
    // No tag is replaced, so the encoder's entries all stay and the EXIF block adds just the tags
    // the directory lacks.
    return WithNewFirstDirectory(bytes, size, {},
                                 [&exif](bool little) { return CameraEntries(exif, little); });
}

}  // namespace filterhost
