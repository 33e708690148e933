#include "metadata/exif_block.h"

#include <cmath>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>
#include <string>

namespace filterhost {

namespace {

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
    const auto read = [&](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint32_t byte = exif[at + (little ? bytes - 1 - i : i)];
            value = value << 8 | byte;
        }
        return value;
    };
    const std::uint64_t ifd0 = read(4, 4);
    if (ifd0 < 8 || ifd0 + 2 > exif.size()) {
        return std::string("EXIF block's first directory lies outside it");
    }
    const std::uint64_t entries = read(static_cast<std::size_t>(ifd0), 2);
    if (ifd0 + 2 + 12 * entries > exif.size()) {
        return std::string("EXIF block's first directory is cut short");
    }
    return std::nullopt;
}

// exiv2 prints its warnings to stderr by default; the host reports what matters itself.
void SilenceExiv2() {
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setHandler(nullptr); });
}

// Sets a dimension tag to `value` in the type it already has.
void SetDimension(Exiv2::ExifData& data, const char* key, std::uint32_t value) {
    const auto entry = data.findKey(Exiv2::ExifKey(key));
    if (entry == data.end() || entry->count() != 1) {
        return;
    }
    if (entry->typeId() == Exiv2::unsignedShort && value <= 0xFFFF) {
        *entry = static_cast<std::uint16_t>(value);
    } else if (entry->typeId() == Exiv2::unsignedLong) {
        *entry = value;
    }
}

}  // namespace

Expected<CleanedExif> CleanExif(const std::vector<std::uint8_t>& exif, bool reset_orientation,
                                std::int32_t width, std::int32_t height) {
    if (const std::optional<std::string> problem = StructureProblem(exif)) {
        return Failure{*problem};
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

Status AddExifToTiff(std::vector<std::uint8_t>& tiff, const std::vector<std::uint8_t>& exif) {
    SilenceExiv2();
    try {
        Exiv2::ExifData camera;
        Exiv2::ExifParser::decode(camera, exif.data(), static_cast<std::uint32_t>(exif.size()));
        const auto image = Exiv2::ImageFactory::open(tiff.data(), static_cast<long>(tiff.size()));
        image->readMetadata();
        Exiv2::ExifData& data = image->exifData();
        for (const Exiv2::Exifdatum& datum : camera) {
            if (data.findKey(Exiv2::ExifKey(datum.key())) == data.end()) {
                data.add(datum);
            }
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        tiff.assign(written.pData_, written.pData_ + written.size_);
        return {};
    } catch (const std::exception& error) {
        return Failure{std::string("cannot add the EXIF to the TIFF (") + error.what() + ")"};
    }
}

}  // namespace filterhost
