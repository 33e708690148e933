#include "metadata/exif_block.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "metadata/metadata_limit.h"
#include "metadata/tiff_directory.h"

namespace filterhost {

namespace {

// The block's numbers in its own byte order.
class ExifReader {
  public:
    ExifReader(const std::uint8_t* exif, std::size_t size)
        : exif_(exif), size_(size), little_(size >= 2 && exif[0] == 'I') {}
    explicit ExifReader(const std::vector<std::uint8_t>& exif)
        : ExifReader(exif.data(), exif.size()) {}
    bool Has(std::uint64_t at, std::uint64_t bytes) const {
        return at <= size_ && bytes <= size_ - at;
    }
    std::uint32_t Read(std::uint64_t at, int bytes) const {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint32_t byte = exif_[static_cast<std::size_t>(at) +
                                             static_cast<std::size_t>(little_ ? bytes - 1 - i : i)];
            value = value << 8 | byte;
        }
        return value;
    }

  private:
    const std::uint8_t* exif_;
    std::size_t size_;
    bool little_;
};

// exiv2 reads no directory of more entries than this, taking it for damage.
constexpr std::uint32_t kMostEntriesExiv2Reads = 256;

// Why the TIFF header or the first directory's entry table does not lie inside the block, or
// nothing when both do; exiv2 itself would quietly take a directory cut short as an empty one.
std::optional<std::string> StructureProblem(const std::vector<std::uint8_t>& exif) {
    const std::string no_header = "EXIF block has no valid TIFF header";
    if (exif.size() < 8) {
        return no_header;
    }
    const bool little = exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0;
    const bool big = exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42;
    if (!little && !big) {
        return no_header;
    }
    const ExifReader in(exif);
    const std::uint64_t ifd0 = in.Read(4, 4);
    // The header fills bytes 0 to 7, so a directory offset below 8 would point back into it.
    if (ifd0 < 8 || !in.Has(ifd0, 2)) {
        return std::string("EXIF block's first directory lies outside it");
    }
    const std::uint64_t entries = in.Read(ifd0, 2);
    // An entry takes 12 bytes after the 2-byte count: 10 entries at offset 8 need bytes 10 to 129.
    if (!in.Has(ifd0 + 2, 12 * entries)) {
        return std::string("EXIF block's first directory is cut short");
    }
    if (entries > kMostEntriesExiv2Reads) {
        return "EXIF block's first directory has " + std::to_string(entries) +
               " entries, more than the " + std::to_string(kMostEntriesExiv2Reads) +
               " its editor (exiv2) reads, so that it could not be cleaned of its preview";
    }
    return std::nullopt;
}

// What the values of every directory exiv2 reads (the first and those after it, and the
// EXIF, GPS, interoperability and sub-image directories) claim between them. exiv2 copies
// each value, so that entries sharing one large run of bytes would each cost its size.
std::uint64_t ClaimedValueBytes(const std::uint8_t* exif, std::size_t size) {
    const ExifReader in(exif, size);
    constexpr int kMostDirectories = 64;  // a chain that loops is counted this far
    std::vector<std::uint32_t> pending{in.Read(4, 4)};
    std::vector<std::uint32_t> seen;
    std::uint64_t total = 0;
    while (!pending.empty() && seen.size() < kMostDirectories) {
        const std::uint32_t ifd = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), ifd) != seen.end() || !in.Has(ifd, 2)) {
            continue;
        }
        seen.push_back(ifd);
        const std::uint32_t entries = in.Read(ifd, 2);
        for (std::uint32_t i = 0; i < entries && in.Has(ifd + 2 + 12 * std::uint64_t{i}, 12); ++i) {
            const std::uint64_t entry = ifd + 2 + 12 * std::uint64_t{i};
            const std::uint32_t tag = in.Read(entry, 2);
            const std::uint32_t type = in.Read(entry + 2, 2);
            const std::uint64_t count = in.Read(entry + 4, 4);
            static constexpr std::uint8_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
            const std::uint64_t bytes = type < std::size(kTypeBytes) ? count * kTypeBytes[type] : 0;
            total += bytes > 4 ? bytes : 0;
            if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005 || tag == 0x014A) {
                pending.push_back(in.Read(entry + 8, 4));
            }
        }
        const std::uint64_t next = ifd + 2 + 12 * std::uint64_t{entries};
        if (in.Has(next, 4) && in.Read(next, 4) != 0) {
            pending.push_back(in.Read(next, 4));
        }
    }
    return total;
}

// exiv2 prints its warnings to stderr by default; the host reports what matters itself.
void SilenceExiv2() {
    // The handler is global to the process, so it is set once even when several threads get here
    // together.
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setHandler(nullptr); });
}

// Sets a dimension tag to `value` in the type it already has.
void SetDimension(Exiv2::ExifData& data, const char* key, std::uint32_t value) {
    const auto entry = data.findKey(Exiv2::ExifKey(key));
    // A missing tag is not created, and one with several values is left alone. A value above
    // 65,535 does not fit a SHORT, which then keeps its old number.
    if (entry == data.end() || entry->count() != 1) {
        return;
    }
    if (entry->typeId() == Exiv2::unsignedShort && value <= 0xFFFF) {
        *entry = static_cast<std::uint16_t>(value);
    } else if (entry->typeId() == Exiv2::unsignedLong) {
        *entry = value;
    }
}

// A TIFF's first-directory tags that describe the file itself rather than the photo: how its
// pixels are laid out and coded, and the blocks the TIFF reader takes as metadata of their own
// (description, XMP, IPTC, Photoshop's resources, profile).
bool IsTiffOwnTag(std::uint16_t tag) {
    return IsTiffStructureTag(tag) ||
           std::find(std::begin(kTiffMetadataTags), std::end(kTiffMetadataTags), tag) !=
               std::end(kTiffMetadataTags);
}

// Whether a datum read from a TIFF belongs to the photo's EXIF: the first directory's tags but
// the file's own, and the EXIF, GPS, interoperability and maker-note directories; not the
// later pages and sub-images, which exiv2 reads as thumbnails and sub-images.
bool IsCameraDatum(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group == "Image") {
        return !IsTiffOwnTag(datum.tag());
    }
    return group != "Thumbnail" && group.rfind("Image", 0) != 0 &&
           group.rfind("SubImage", 0) != 0 && group.rfind("SubThumb", 0) != 0;
}

}  // namespace

Expected<CleanedExif> CleanExif(const std::vector<std::uint8_t>& exif, bool reset_orientation,
                                std::int32_t width, std::int32_t height) {
    if (const std::optional<std::string> problem = StructureProblem(exif)) {
        return Failure{*problem};
    }
    if (const std::uint64_t claimed = ClaimedValueBytes(exif.data(), exif.size());
        claimed > kMostMetadataBytes) {
        return Failure{"EXIF block's entries claim " + std::to_string(claimed >> 20) +
                       " MiB between them, past the " + std::to_string(kMostMetadataBytes >> 20) +
                       " MiB of a picture's metadata"};
    }
    SilenceExiv2();
    try {
        Exiv2::ExifData data;
        const Exiv2::ByteOrder order =
            Exiv2::ExifParser::decode(data, exif.data(), static_cast<std::uint32_t>(exif.size()));

        CleanedExif cleaned;
        const auto orientation = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != data.end() && orientation->count() >= 1) {
            const long value = orientation->toLong(0);
            cleaned.orientation = value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
            if (reset_orientation) {
                *orientation = static_cast<std::uint16_t>(1);
            }
        }
        const auto x = data.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
        const auto y = data.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
        if (x != data.end() && y != data.end() && x->count() >= 1 && y->count() >= 1 &&
            x->toFloat(0) > 0 && y->toFloat(0) > 0 && std::isfinite(x->toFloat(0)) &&
            std::isfinite(y->toFloat(0))) {
            const auto unit = data.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
            const long code = unit != data.end() && unit->count() >= 1 ? unit->toLong(0) : 2;
            Resolution resolution;
            resolution.unit = code == 3   ? Resolution::Unit::kCentimetre
                              : code == 1 ? Resolution::Unit::kNone
                                          : Resolution::Unit::kInch;
            resolution.x = x->toFloat(0);
            resolution.y = y->toFloat(0);
            cleaned.resolution = resolution;
        }
        if (reset_orientation) {
            const bool turned = cleaned.orientation >= 5;
            SetDimension(data, "Exif.Photo.PixelXDimension",
                         static_cast<std::uint32_t>(turned ? height : width));
            SetDimension(data, "Exif.Photo.PixelYDimension",
                         static_cast<std::uint32_t>(turned ? width : height));
        }
        Exiv2::ExifThumb(data).erase();
        if (data.empty()) {
            return cleaned;
        }

        // exiv2 edits the bytes it is given in place when the structure allows, and otherwise
        // builds the block anew.
        std::vector<std::uint8_t> in_place = exif;
        Exiv2::Blob blob;
        const Exiv2::WriteMethod method = Exiv2::ExifParser::encode(
            blob, in_place.data(), static_cast<std::uint32_t>(in_place.size()), order, data);
        if (method == Exiv2::wmNonIntrusive) {
            cleaned.bytes = std::move(in_place);
        } else {
            cleaned.bytes.assign(blob.begin(), blob.end());
        }
        return cleaned;
    } catch (const std::exception& error) {
        return Failure{std::string("EXIF block is damaged (") + error.what() + ")"};
    }
}

Expected<std::vector<std::uint8_t>> ExifFromTiff(const std::uint8_t* tiff, std::size_t size,
                                                 std::vector<std::string>& notes) {
    // A TIFF's own values (strip tables, profile, XMP) are counted too: exiv2 copies them all.
    if (const std::uint64_t claimed = ClaimedValueBytes(tiff, size);
        claimed > kMostMetadataBytes + size) {
        return Failure{"TIFF's entries claim " + std::to_string(claimed >> 20) +
                       " MiB between them, more than the file and a picture's metadata hold, so "
                       "that its EXIF could not be read"};
    }
    SilenceExiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::IptcData iptc;
        Exiv2::XmpData xmp;
        const Exiv2::ByteOrder order =
            Exiv2::TiffParser::decode(data, iptc, xmp, tiff, static_cast<std::uint32_t>(size));
        Exiv2::ExifData camera;
        bool has_directory = false;
        for (const Exiv2::Exifdatum& datum : data) {
            if (IsCameraDatum(datum)) {
                const std::string group = datum.groupName();
                has_directory = has_directory || group == "Photo" || group == "GPSInfo";
                camera.add(datum);
            }
        }
        if (!has_directory) {
            return std::vector<std::uint8_t>{};
        }
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, camera);
        // exiv2 leaves out the large tags that would take a block past the 64 KiB of a JPEG
        // segment; what it left out is said.
        Exiv2::ExifData encoded;
        Exiv2::ExifParser::decode(encoded, blob.data(), static_cast<std::uint32_t>(blob.size()));
        std::size_t left_out = 0;
        for (const Exiv2::Exifdatum& datum : camera) {
            left_out += encoded.findKey(Exiv2::ExifKey(datum.key())) == encoded.end() ? 1 : 0;
        }
        if (left_out > 0) {
            notes.push_back(std::to_string(left_out) + " of the TIFF's EXIF tags would take the " +
                            "EXIF block past 64 KiB; dropped " + (left_out == 1 ? "it" : "them"));
        }
        return std::vector<std::uint8_t>(blob.begin(), blob.end());
    } catch (const std::exception& error) {
        return Failure{std::string("TIFF's EXIF could not be read (") + error.what() + ")"};
    }
}

// Decodes both blocks, adds the missing tags to the TIFF's own set, has exiv2 rewrite the file in
// memory and copies it back. The vector is replaced only as the last step, so an earlier exception
// leaves it unreplaced.
Status AddExifToTiff(std::vector<std::uint8_t>& tiff, const std::vector<std::uint8_t>& exif) {
    SilenceExiv2();
    try {
        Exiv2::ExifData camera;
        Exiv2::ExifParser::decode(camera, exif.data(), static_cast<std::uint32_t>(exif.size()));
        const auto image = Exiv2::ImageFactory::open(tiff.data(), static_cast<long>(tiff.size()));
        image->readMetadata();
        Exiv2::ExifData& data = image->exifData();
        for (const Exiv2::Exifdatum& datum : camera) {
            // The TIFF's own tag wins. Adding without this test would leave two entries under one
            // key.
            if (data.findKey(Exiv2::ExifKey(datum.key())) == data.end()) {
                data.add(datum);
            }
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // Writing may leave the position anywhere, and the read must start at the first byte to
        // return the whole file.
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        tiff.assign(written.pData_, written.pData_ + written.size_);
        return {};
    } catch (const std::exception& error) {
        return Failure{std::string("cannot add the EXIF to the TIFF (") + error.what() + ")"};
    }
}

}  // namespace filterhost
