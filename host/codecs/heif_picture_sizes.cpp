#include "codecs/heif_picture_sizes.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codecs/coded_picture_size.h"
#include "codecs/heif_items.h"

namespace filterhost {

namespace {

// HEVC codes whole blocks of up to 64 x 64 and crops the rest away; AV1 codes the stated size.
constexpr std::uint32_t kCodingBlock = 64;

// An alpha plane stored as a grid of tiles, of an overlay, is as deep as files go; deeper is
// damage, or a loop.
constexpr int kMostDepth = 3;

Failure ReadFailure(const std::string& why) { return Failure{"cannot read HEIF: " + why}; }

// Whether `size` fits `stated` with `padding` to spare a side, either way round: libheif 1.15
// states a rotated grid's size turned, though its canvas is not.
bool Within(const StoredSize& size, const StoredSize& stated, std::uint32_t padding) {
    const auto fits = [&](std::uint64_t width, std::uint64_t height) {
        return size.width <= width + padding && size.height <= height + padding;
    };
    return fits(stated.width, stated.height) || fits(stated.height, stated.width);
}

std::string Sides(const StoredSize& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// A grid's or an overlay's canvas from the start of its item's bytes: 16-bit sides, or 32-bit
// with bit 0 of the flags. `skip` is the count of bytes between the flags and the sides.
std::optional<StoredSize> CanvasOf(const std::vector<std::uint8_t>& data, std::size_t flags_at,
                                   std::size_t skip) {
    const std::size_t at = flags_at + 1 + skip;
    const bool wide = (data.size() > flags_at && (data[flags_at] & 1) != 0);
    const std::size_t side = wide ? 4 : 2;
    if (data.size() < at + 2 * side) {
        return std::nullopt;
    }
    const auto read = [&](std::size_t from) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < side; ++i) {
            value = value << 8 | data[from + i];
        }
        return value;
    };
    return StoredSize{read(at), read(at + side)};
}

class PictureSizeCheck {
  public:
    PictureSizeCheck(const HeifItems& items, std::size_t file_size, const ImageLimits& limits)
        : items_(items), data_budget_(file_size), limits_(limits) {}

    // The item's size (stated, else what builds it), or nothing when it cannot be told; a
    // missing or unreadable item is left for libheif to refuse.
    Expected<std::optional<StoredSize>> Check(std::uint32_t id, int depth) {
        // A tile may stand in a grid many times; it is checked once.
        if (const auto known = checked_.find(id); known != checked_.end()) {
            return known->second;
        }
        Expected<std::optional<StoredSize>> size = CheckOnce(id, depth);
        if (size) {
            checked_.emplace(id, *size);
        }
        return size;
    }

  private:
    Expected<std::optional<StoredSize>> CheckOnce(std::uint32_t id, int depth) {
        const HeifItem* item = items_.Find(id);
        if (item == nullptr) {
            return std::optional<StoredSize>{};
        }
        if (depth > kMostDepth) {
            return ReadFailure("its images are derived from one another more than " +
                               std::to_string(kMostDepth) + " deep");
        }
        std::optional<StoredSize> size = item->stated;
        if (size) {
            if (Status fits = Fits(*size); !fits) {
                return fits.failure();
            }
        }
        Expected<std::optional<StoredSize>> built = Built(*item, depth);
        if (!built) {
            return built.failure();
        }
        if (!size) {
            size = *built;
        }
        for (const std::uint32_t aux : items_.Referring(FourCc("auxl"), id)) {
            const HeifItem* plane = items_.Find(aux);
            if (plane != nullptr && plane->alpha) {
                if (Expected<std::optional<StoredSize>> alpha = Check(aux, depth + 1); !alpha) {
                    return alpha.failure();
                }
            }
        }
        return size;
    }

    Status Fits(const StoredSize& size) const {
        return CheckImageSize(size.width, size.height, limits_);
    }

    // The item's bytes. The items checked hold distinct bytes, so together no more than the
    // file; past that, the same bytes are claimed over and over, which would only cost time.
    // Bytes that cannot all be found are refused here: readers differ on what to make of them.
    Expected<std::vector<std::uint8_t>> Data(const HeifItem& item) {
        const std::optional<std::size_t> size = items_.DataSize(item);
        if (!size) {
            return ReadFailure("the data of its item " + std::to_string(item.id) +
                               " is not all in the file");
        }
        if (*size > data_budget_) {
            return ReadFailure("its images claim more stored bytes than the file holds");
        }
        data_budget_ -= *size;
        return *items_.Data(item);
    }

    // What libheif builds the item from, checked; its size.
    Expected<std::optional<StoredSize>> Built(const HeifItem& item, int depth) {
        switch (item.type) {
            case FourCc("grid"):
                return Grid(item, depth);
            case FourCc("iovl"): {
                Expected<std::vector<std::uint8_t>> data = Data(item);
                if (!data) {
                    return data.failure();
                }
                // Version and flags, then four 16-bit fill values.
                return Derived(item, CanvasOf(*data, 1, 8), depth);
            }
            case FourCc("iden"):
                return Derived(item, std::nullopt, depth);
            case FourCc("hvc1"):
            case FourCc("av01"):
                return Coded(item);
            default:
                return std::optional<StoredSize>{};
        }
    }

    Status CanvasFits(const HeifItem& item, const std::optional<StoredSize>& canvas) const {
        if (!canvas) {
            return {};
        }
        if (Status fits = Fits(*canvas); !fits) {
            return fits;
        }
        if (item.stated && !Within(*canvas, *item.stated, 0)) {
            return ReadFailure("its canvas of " + Sides(*canvas) +
                               " is larger than the image's stated " + Sides(*item.stated));
        }
        return {};
    }

    // An overlay or identity: the canvas, then every image it is made of.
    Expected<std::optional<StoredSize>> Derived(const HeifItem& item,
                                                const std::optional<StoredSize>& canvas,
                                                int depth) {
        if (Status fits = CanvasFits(item, canvas); !fits) {
            return fits.failure();
        }
        for (const std::uint32_t input : items_.ReferencedBy(FourCc("dimg"), item.id)) {
            if (Expected<std::optional<StoredSize>> checked = Check(input, depth + 1); !checked) {
                return checked.failure();
            }
        }
        return canvas;
    }

    Expected<std::optional<StoredSize>> Grid(const HeifItem& item, int depth) {
        Expected<std::vector<std::uint8_t>> read = Data(item);
        if (!read) {
            return read.failure();
        }
        const std::vector<std::uint8_t>& data = *read;
        // Version, flags, rows - 1 and columns - 1, then the sides.
        const std::optional<StoredSize> canvas = CanvasOf(data, 1, 2);
        if (Status fits = CanvasFits(item, canvas); !fits) {
            return fits.failure();
        }
        StoredSize tile;
        for (const std::uint32_t id : items_.ReferencedBy(FourCc("dimg"), item.id)) {
            Expected<std::optional<StoredSize>> checked = Check(id, depth + 1);
            if (!checked) {
                return checked.failure();
            }
            if (*checked) {
                tile.width = std::max(tile.width, (*checked)->width);
                tile.height = std::max(tile.height, (*checked)->height);
            }
        }
        if (!canvas) {
            return canvas;
        }
        // The last row and column start inside the canvas; tiles past it would be pictures
        // decoded only to be cut away.
        const std::uint64_t rows = std::uint64_t{data[2]} + 1;
        const std::uint64_t columns = std::uint64_t{data[3]} + 1;
        if ((columns - 1) * tile.width >= canvas->width ||
            (rows - 1) * tile.height >= canvas->height) {
            return ReadFailure("its " + std::to_string(columns) + " x " + std::to_string(rows) +
                               " tiles of " + Sides(tile) + " reach a tile or more past its " +
                               Sides(*canvas) + " canvas");
        }
        return canvas;
    }

    Expected<std::optional<StoredSize>> Coded(const HeifItem& item) {
        Expected<std::vector<std::uint8_t>> stream = Data(item);
        if (!stream) {
            return stream.failure();
        }
        const std::optional<StoredSize> coded =
            item.config_type == FourCc("hvcC")   ? LargestHevcSize(item.config, *stream)
            : item.config_type == FourCc("av1C") ? LargestAv1Size(item.config, *stream)
                                                 : std::nullopt;
        if (!coded) {
            return coded;
        }
        if (Status fits = Fits(*coded); !fits) {
            return fits.failure();
        }
        if (item.stated && !Within(*coded, *item.stated, kCodingBlock)) {
            return ReadFailure("its coded picture of " + Sides(*coded) +
                               " is larger than the image's stated " + Sides(*item.stated));
        }
        return coded;
    }

    const HeifItems& items_;
    std::size_t data_budget_;
    const ImageLimits& limits_;
    std::map<std::uint32_t, std::optional<StoredSize>> checked_;
};

}  // namespace

Status CheckHeifPictureSizes(const std::uint8_t* bytes, std::size_t size,
                             const ImageLimits& limits) {
    Expected<HeifItems> items = HeifItems::Read(bytes, size);
    if (!items) {
        return ReadFailure(items.reason());
    }
    Expected<std::optional<StoredSize>> checked =
        PictureSizeCheck(*items, size, limits).Check(items->primary(), 0);
    if (!checked) {
        return checked.failure();
    }
    return {};
}

}  // namespace filterhost
