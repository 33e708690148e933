/*
 * Copies camera entries out of one TIFF structure into a list of TiffEntryToWrite, and lays such a
 * list out as a new directory. ReadDirectory does the copying, following EXIF, GPS and
 * interoperability pointers into nested lists, while CameraCopy gathers the byte total and what
 * was left out across that recursion. AppendTiffDirectory writes a list back, values and nested
 * directories before the table that points at them. ExifFromTiffFile joins the two for a whole
 * file and checks `too_large` in between.
 */
#include "metadata/tiff_exif.h"

#include <algorithm>
#include <limits>

#include "metadata/metadata_limit.h"

namespace filterhost {

namespace {

constexpr std::uint16_t kInteroperabilityDirectoryTag = 0xA005;
constexpr std::uint16_t kMakerNoteTag = 0x927C;

// The bytes of each number a value of `type` is made of: a rational is two.
int NumberSize(std::uint16_t type) {
    // A rational is two 4-byte numbers, so its bytes are reversed in fours; reversing all 8 would
    // also swap numerator and denominator.
    constexpr std::uint16_t kRational = 5;
    constexpr std::uint16_t kSignedRational = 10;
    return type == kRational || type == kSignedRational ? 4 : TiffTypeSize(type);
}

// The entry's values, each number turned into the byte order written.
std::vector<std::uint8_t> ValueIn(const TiffBytes& tiff, const std::uint8_t* data,
                                  const TiffEntry& entry, bool little) {
    std::vector<std::uint8_t> value(data + *entry.value, data + *entry.value + entry.size);
    const int size = NumberSize(entry.type);
    // Single bytes and text need no turning, nor does a value already in the order written. Two
    // SHORTs stored as 01 02 03 04 become 02 01 04 03.
    if (size > 1 && tiff.little() != little) {
        for (std::size_t at = 0; at + static_cast<std::size_t>(size) <= value.size();
             at += static_cast<std::size_t>(size)) {
            std::reverse(value.begin() + static_cast<std::ptrdiff_t>(at),
                         value.begin() + static_cast<std::ptrdiff_t>(at) + size);
        }
    }
    return value;
}

// Declared ahead because ReadDirectory passes it to itself for the nested directories.
bool KeepAll(std::uint16_t, std::span<const std::uint16_t>);

// The directory at `at`, its entries copied but for those `keep` refuses; a pointer to a
// directory in `pointers` brings that directory along.
std::vector<TiffEntryToWrite> ReadDirectory(
    const TiffBytes& tiff, const std::uint8_t* data, std::uint32_t at, bool little,
    std::span<const std::uint16_t> pointers,
    bool (*keep)(std::uint16_t, std::span<const std::uint16_t>),
    std::span<const std::uint16_t> leave_out, CameraCopy& copy) {
    std::vector<TiffEntryToWrite> entries;
    // A directory that is not inside the bytes has no count, and the result is then empty.
    const std::optional<std::size_t> count = TiffEntryCount(tiff, at);
    for (std::size_t i = 0; count && i < *count; ++i) {
        const TiffEntry entry = ReadTiffEntry(tiff, at + 2 + i * kTiffEntryBytes);
        if (!entry.value || !keep(entry.tag, leave_out)) {
            continue;
        }
        if (entry.tag == kMakerNoteTag) {
            copy.maker_note_left_out = true;
            continue;
        }
        // Entries may share their values' bytes: each copy counts.
        copy.value_bytes += entry.size;
        // The flag stays set in `copy` for the outer calls. An outer call may still return entries
        // it had gathered, so `too_large` decides, not an empty list.
        if (copy.value_bytes > kMostMetadataBytes) {
            copy.too_large = true;
            return {};
        }
        if (std::find(pointers.begin(), pointers.end(), entry.tag) != pointers.end()) {
            // A pointer must be one 4-byte offset, as the Read below takes 4 bytes. Another form
            // is dropped rather than copied as a number that refers to the old place.
            if (entry.count != 1 || (entry.type != kTiffLong && entry.type != kTiffIfd)) {
                continue;
            }
            const std::uint32_t where = tiff.Read(*entry.value, 4);
            // Only the EXIF directory points further, at the interoperability one.
            constexpr std::uint16_t kFurther[] = {kInteroperabilityDirectoryTag};
            // This also bounds the recursion to three levels (first directory, EXIF,
            // interoperability), so that directories pointing at each other cannot loop.
            const std::span<const std::uint16_t> further =
                entry.tag == kExifDirectoryTag ? std::span<const std::uint16_t>(kFurther)
                                               : std::span<const std::uint16_t>();
            std::vector<TiffEntryToWrite> directory =
                ReadDirectory(tiff, data, where, little, further, KeepAll, {}, copy);
            // AppendTiffDirectory knows a pointer by its non-empty `directory`, so an empty one is
            // not listed.
            if (!directory.empty()) {
                entries.push_back({entry.tag, kTiffLong, 1, {}, std::move(directory)});
            }
            continue;
        }
        entries.push_back(
            {entry.tag, entry.type, entry.count, ValueIn(tiff, data, entry, little), {}});
    }
    return entries;
}

bool KeepAll(std::uint16_t, std::span<const std::uint16_t>) { return true; }

// A first directory's camera tags: neither the file's structure nor left out.
bool KeepCameraTag(std::uint16_t tag, std::span<const std::uint16_t> leave_out) {
    return !IsTiffStructureTag(tag) &&
           std::find(leave_out.begin(), leave_out.end(), tag) == leave_out.end();
}

}  // namespace

std::vector<TiffEntryToWrite> ReadCameraEntries(const TiffBytes& tiff, bool little,
                                                std::span<const std::uint16_t> leave_out,
                                                CameraCopy& copy) {
    constexpr std::uint16_t kPointers[] = {kExifDirectoryTag, kGpsDirectoryTag};
    // Bytes 4 to 7 of the header hold the first directory's offset, and Open has made sure they
    // exist. KeepCameraTag filters this directory alone; nested ones go through KeepAll.
    return ReadDirectory(tiff, tiff.data(), tiff.Read(4, 4), little, kPointers, KeepCameraTag,
                         leave_out, copy);
}

// Does the whole copy and throws the entries away, so that the answer follows the same rules as a
// real copy. A block without a TIFF header leaves nothing out.
bool CameraExifLeavesOut(const std::vector<std::uint8_t>& exif) {
    const std::optional<TiffBytes> block = TiffBytes::Open(exif.data(), exif.size());
    CameraCopy copy;
    if (block) {
        ReadCameraEntries(*block, block->little(), {}, copy);
    }
    return copy.maker_note_left_out;
}

bool HasCameraDirectory(const std::vector<TiffEntryToWrite>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const TiffEntryToWrite& entry) {
        return entry.tag == kExifDirectoryTag || entry.tag == kGpsDirectoryTag;
    });
}

std::optional<std::uint32_t> AppendTiffDirectory(std::vector<std::uint8_t>& out,
                                                 std::vector<TiffEntryToWrite> entries,
                                                 bool little) {
    constexpr std::uint64_t kMostBytes = std::numeric_limits<std::uint32_t>::max();
    // Sorted before `places` and `placed` are filled, as both go by an entry's index.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.tag < b.tag; });
    std::vector<std::uint32_t> places(entries.size(), 0);
    std::vector<bool> placed(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TiffEntryToWrite& entry = entries[i];
        // Recorded now, because the move below empties `entry.directory`, and the table loop could
        // no longer tell a pointer from an inline value.
        placed[i] = !entry.directory.empty() || entry.value.size() > 4;
        if (!entry.directory.empty()) {
            const std::optional<std::uint32_t> at =
                AppendTiffDirectory(out, std::move(entry.directory), little);
            if (!at) {
                return std::nullopt;
            }
            places[i] = *at;
        } else if (entry.value.size() > 4) {
            // Values start on a word boundary, as TIFF asks.
            out.resize(out.size() + out.size() % 2);
            if (out.size() + entry.value.size() > kMostBytes) {
                return std::nullopt;
            }
            places[i] = static_cast<std::uint32_t>(out.size());
            out.insert(out.end(), entry.value.begin(), entry.value.end());
        }
    }
    out.resize(out.size() + out.size() % 2);
    const std::size_t directory = out.size();
    // Two bytes of count, 12 per entry and 4 for the next directory's offset: 3 entries take 42
    // bytes. The count itself has 16 bits.
    if (directory + 2 + entries.size() * kTiffEntryBytes + 4 > kMostBytes ||
        entries.size() > 0xFFFF) {
        return std::nullopt;
    }
    // The zeros stand as the next directory's offset, meaning none, and fill up inline values
    // shorter than 4 bytes.
    out.resize(directory + 2 + entries.size() * kTiffEntryBytes + 4, 0);
    // Taken after the last resize, which may move the buffer.
    std::uint8_t* table = out.data() + directory;
    WriteTiffNumber(table, 2, static_cast<std::uint32_t>(entries.size()), little);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TiffEntryToWrite& entry = entries[i];
        std::uint8_t* to = table + 2 + i * kTiffEntryBytes;
        WriteTiffNumber(to, 2, entry.tag, little);
        WriteTiffNumber(to + 2, 2, entry.type, little);
        WriteTiffNumber(to + 4, 4, entry.count, little);
        if (placed[i]) {
            WriteTiffNumber(to + 8, 4, places[i], little);
        } else {
            std::copy(entry.value.begin(), entry.value.end(), to + 8);
        }
    }
    return static_cast<std::uint32_t>(directory);
}

std::vector<std::uint8_t> ExifFromTiffFile(const std::uint8_t* bytes, std::size_t size,
                                           std::vector<std::string>& notes) {
    const std::optional<TiffBytes> tiff = TiffBytes::Open(bytes, size);
    if (!tiff) {
        return {};
    }
    CameraCopy copy;
    std::vector<TiffEntryToWrite> entries =
        ReadCameraEntries(*tiff, tiff->little(), kTiffMetadataTags, copy);
    if (copy.too_large) {
        notes.push_back("TIFF's EXIF entries claim more than the " +
                        std::to_string(kMostMetadataBytes >> 20) +
                        " MiB of a picture's metadata between them; dropped them");
        return {};
    }
    if (!HasCameraDirectory(entries)) {
        return {};
    }
    if (copy.maker_note_left_out) {
        notes.emplace_back(kMakerNoteNotMoved);
    }
    // The file's header, its first directory to be placed.
    std::vector<std::uint8_t> exif(8, 0);
    std::copy(bytes, bytes + 4, exif.begin());
    const std::optional<std::uint32_t> first =
        AppendTiffDirectory(exif, std::move(entries), tiff->little());
    if (!first) {
        return {};
    }
    // Offsets count from the start of `exif`, where the header lies. The first directory's is
    // known only now, as a directory is appended after what it points at.
    WriteTiffNumber(exif.data() + 4, 4, *first, tiff->little());
    return exif;
}

}  // namespace filterhost
