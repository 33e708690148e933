/*
 * Reads the box structure of a HEIF file into a table of items, without decoding any picture data.
 * A walk over the top-level boxes finds the meta box, whose child boxes each fill in part of the
 * items: types, byte locations, references and properties. These boxes may come in any order, so
 * an item is created by whichever box names it first. Where two readers could take a file
 * differently, as with a repeated box or item, the whole read fails. The result keeps pointers
 * into the caller's bytes, which must outlive it; the data of an item is gathered from its extents
 * only when asked for.
 */
#include "codecs/heif_items.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace filterhost {

namespace {

// Big-endian reads that stop at the end: past it every read gives 0 and ok() turns false.
class Cursor {
  public:
    Cursor(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // Takes the next `count` bytes as one big-endian number: 01 02 gives 258. A `count` over 8 is
    // used only to skip, since the higher bytes are shifted out of the value.
    std::uint64_t Read(std::size_t count) {
        // Compared with what is left, not as `at_ + count`, which could wrap for a huge count.
        // `at_` never exceeds `size_`, so the subtraction cannot wrap either.
        if (count > size_ - at_) {
            // Moving to the end makes each later read of one byte or more fail too, so a caller
            // can read several fields and ask ok() once afterwards.
            at_ = size_;
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value = value << 8 | bytes_[at_ + i];
        }
        at_ += count;
        return value;
    }
    std::uint32_t U8() { return static_cast<std::uint32_t>(Read(1)); }
    std::uint32_t U16() { return static_cast<std::uint32_t>(Read(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Read(4)); }
    // A full box's version; its flags go to `flags`.
    std::uint32_t Version(std::uint32_t& flags) {
        // The version is the top byte and the flags the lower 24 bits: 0x01000002 is version 1
        // with flags 2.
        const std::uint32_t word = U32();
        flags = word & 0xFFFFFF;
        return word >> 24;
    }

    bool ok() const { return ok_; }
    std::size_t at() const { return at_; }
    std::size_t left() const { return size_ - at_; }
    const std::uint8_t* here() const { return bytes_ + at_; }

  private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// A view of one box: `body` points past the header into the bytes being walked, and `size` counts
// the body alone. Nothing is copied, so a Box lasts only as long as those bytes.
struct Box {
    std::uint32_t type = 0;
    const std::uint8_t* body = nullptr;
    std::size_t size = 0;
};

// Calls `each` for the boxes that fill [bytes, bytes + size); false when one runs past the end.
// A size of 0 means the rest.
bool ForEachBox(const std::uint8_t* bytes, std::size_t size,
                const std::function<bool(const Box&)>& each) {
    Cursor cursor(bytes, size);
    // A header takes at least 8 bytes. One to seven bytes left over end the loop, and the test
    // after it then reports them as a failure.
    while (cursor.left() >= 8) {
        const std::size_t start = cursor.at();
        std::uint64_t length = cursor.U32();
        const std::uint32_t type = cursor.U32();
        // A length of 1 says that the real length follows the type as 64 bits, which makes the
        // header 16 bytes long instead of 8.
        if (length == 1) {
            length = cursor.Read(8);
        } else if (length == 0) {
            length = size - start;
        }
        const std::size_t header = cursor.at() - start;
        // The stored length counts the header too, so a length of 4 with an 8-byte header is
        // refused; otherwise `length - header` would wrap. Once both limits hold, the body lies
        // inside the input and the length fits a size_t.
        if (!cursor.ok() || length < header || length > size - start) {
            return false;
        }
        // A callback that returns false stops the walk, and the caller sees the same false as for
        // a damaged box. One that needs to tell them apart has to record its own reason.
        if (!each(Box{type, bytes + cursor.at(), static_cast<std::size_t>(length - header)})) {
            return false;
        }
        cursor.Read(static_cast<std::size_t>(length - header));
    }
    return cursor.left() == 0;
}

}  // namespace

// Fills a HeifItems from one meta box. Its methods write straight into that object, so after a
// failure the object is half filled and must be dropped, as HeifItems::Read does by returning only
// the failure.
class HeifMetaReader {
  public:
    explicit HeifMetaReader(HeifItems& items) : items_(items) {}

    // The meta box starts with a version and flags, then holds child boxes. They are all listed
    // before any is interpreted, so a broken layout is reported ahead of damage inside a single
    // child.
    Status ReadMeta(const Box& meta) {
        Cursor cursor(meta.body, meta.size);
        std::uint32_t flags = 0;
        cursor.Version(flags);
        if (!cursor.ok()) {
            return Failure{"its meta box is cut short"};
        }
        std::vector<Box> children;
        if (!ForEachBox(cursor.here(), cursor.left(), [&](const Box& box) {
                children.push_back(box);
                return true;
            })) {
            return Failure{"a box in its meta box runs past its end"};
        }
        // The kinds handled so far. The check comes after the box has been read, so a second box
        // may already have overwritten values, but the failure then discards them all. Boxes of
        // other kinds never reach it.
        std::vector<std::uint32_t> seen;
        for (const Box& box : children) {
            bool read = true;
            switch (box.type) {
                case FourCc("pitm"):
                    read = ReadPrimary(box);
                    break;
                case FourCc("iinf"):
                    read = ReadItemInfo(box);
                    break;
                case FourCc("iloc"):
                    read = ReadLocations(box);
                    break;
                case FourCc("iref"):
                    read = ReadReferences(box);
                    break;
                case FourCc("idat"):
                    items_.idat_ = box.body;
                    items_.idat_size_ = box.size;
                    break;
                case FourCc("iprp"):
                    read = ReadProperties(box);
                    break;
                default:
                    continue;  // a box no size depends on, as often as it likes
            }
            if (!read) {
                return Failure{"its " + Name(box.type) + " box is damaged"};
            }
            // A second box of a kind is one readers could take either way.
            if (std::find(seen.begin(), seen.end(), box.type) != seen.end()) {
                return Failure{"its meta box holds more than one " + Name(box.type) + " box"};
            }
            seen.push_back(box.type);
        }
        return {};
    }

  private:
    static std::string Name(std::uint32_t type) {
        std::string name(4, ' ');
        for (int i = 0; i < 4; ++i) {
            name[static_cast<std::size_t>(i)] = static_cast<char>(type >> (24 - 8 * i));
        }
        return name;
    }

    // Finds the item or creates it with its id set. An item known only from its location or
    // properties keeps type 0 until the item info box names it.
    HeifItem& Item(std::uint32_t id) {
        HeifItem& item = items_.items_[id];
        item.id = id;
        return item;
    }

    // Version 0 stores the id in 16 bits, later versions in 32. Whether such an item exists is not
    // checked here, as its entry may come in a later box.
    bool ReadPrimary(const Box& box) {
        Cursor cursor(box.body, box.size);
        std::uint32_t flags = 0;
        const std::uint32_t version = cursor.Version(flags);
        items_.primary_ = version == 0 ? cursor.U16() : cursor.U32();
        return cursor.ok();
    }

    bool ReadItemInfo(const Box& box) {
        Cursor cursor(box.body, box.size);
        std::uint32_t flags = 0;
        const std::uint32_t version = cursor.Version(flags);
        cursor.Read(version == 0 ? 2 : 4);  // the entry count; the boxes themselves tell
        return cursor.ok() && ForEachBox(cursor.here(), cursor.left(), [&](const Box& entry) {
                   if (entry.type != FourCc("infe")) {
                       return true;
                   }
                   Cursor info(entry.body, entry.size);
                   std::uint32_t entry_flags = 0;
                   const std::uint32_t entry_version = info.Version(entry_flags);
                   if (entry_version < 2) {
                       return info.ok();  // an old entry names no item type
                   }
                   const std::uint32_t id = entry_version == 2 ? info.U16() : info.U32();
                   info.U16();  // protection index
                   const std::uint32_t type = info.U32();
                   // An item listed twice is one readers could take either way.
                   const HeifItem* known = items_.Find(id);
                   // An existing item with type 0 came from another box and may still receive its
                   // type; one with a type has been listed already.
                   if (!info.ok() || (known != nullptr && known->type != 0)) {
                       return false;
                   }
                   Item(id).type = type;
                   return true;
               });
    }

    // Records where each item's bytes lie. The four field widths are packed into 16 bits: 0x4480
    // means 4-byte offsets, 4-byte lengths and 8-byte bases, with no extent index.
    bool ReadLocations(const Box& box) {
        Cursor cursor(box.body, box.size);
        std::uint32_t flags = 0;
        const std::uint32_t version = cursor.Version(flags);
        if (version > 2) {
            return false;
        }
        const std::uint32_t sizes = cursor.U16();
        const std::size_t offset_size = sizes >> 12;
        const std::size_t length_size = (sizes >> 8) & 15;
        const std::size_t base_size = (sizes >> 4) & 15;
        const std::size_t index_size = version > 0 ? sizes & 15 : 0;
        // Fields of other widths are ones readers disagree on.
        for (const std::size_t width : {offset_size, length_size, base_size, index_size}) {
            if (width != 0 && width != 4 && width != 8) {
                return false;
            }
        }
        const std::uint32_t count = version < 2 ? cursor.U16() : cursor.U32();
        // The count comes from the file and can reach 32 bits, so the loop also ends as soon as
        // the cursor runs out of data.
        for (std::uint32_t i = 0; i < count && cursor.ok(); ++i) {
            const std::uint32_t id = version < 2 ? cursor.U16() : cursor.U32();
            const std::uint32_t method = version > 0 ? cursor.U16() & 15 : 0;
            const std::uint32_t data_reference = cursor.U16();
            const std::uint64_t base = cursor.Read(base_size);
            const std::uint32_t extents = cursor.U16();
            HeifItem& item = Item(id);
            // Location and type are tracked apart: `located` is set only here, so an item already
            // created by another box is not mistaken for a duplicate.
            if (item.located) {
                return false;
            }
            item.located = true;
            // Method 2 (bytes of another item) and data in other files are for no reader here.
            item.readable = method < 2 && data_reference == 0;
            item.in_idat = method == 1;
            for (std::uint32_t e = 0; e < extents && cursor.ok(); ++e) {
                cursor.Read(index_size);
                const std::uint64_t offset = cursor.Read(offset_size);
                const std::uint64_t length = cursor.Read(length_size);
                // A sum that would wrap could point back to a valid place in the file. The item is
                // marked unreadable and the offset held at the maximum: base UINT64_MAX - 10 with
                // offset 20 gives UINT64_MAX.
                if (offset > UINT64_MAX - base) {
                    item.readable = false;
                }
                item.extents.push_back(
                    HeifExtent{base + std::min(offset, UINT64_MAX - base), length});
            }
        }
        return cursor.ok();
    }

    // Each reference is stored in both directions. A "dimg" entry from item 1 to items 2 and 3
    // makes ReferencedBy give {2, 3} for 1, and Referring give {1} for 2. The file's order is
    // kept, and so are repeated ids.
    bool ReadReferences(const Box& box) {
        Cursor cursor(box.body, box.size);
        std::uint32_t flags = 0;
        const std::uint32_t version = cursor.Version(flags);
        return cursor.ok() && ForEachBox(cursor.here(), cursor.left(), [&](const Box& entry) {
                   Cursor refs(entry.body, entry.size);
                   const std::uint32_t from = version == 0 ? refs.U16() : refs.U32();
                   const std::uint32_t count = refs.U16();
                   std::vector<std::uint32_t>& to = items_.references_from_[{entry.type, from}];
                   for (std::uint32_t i = 0; i < count && refs.ok(); ++i) {
                       const std::uint32_t id = version == 0 ? refs.U16() : refs.U32();
                       if (refs.ok()) {
                           to.push_back(id);
                           items_.references_to_[{entry.type, id}].push_back(from);
                       }
                   }
                   return refs.ok();
               });
    }

    // Properties sit in one shared list, and associations refer to them by position. Both are
    // gathered first, because an association can be resolved only once the list is complete,
    // whichever box comes first.
    bool ReadProperties(const Box& iprp) {
        std::vector<Box> properties;
        std::vector<Box> associations;
        bool container_seen = false;
        if (!ForEachBox(iprp.body, iprp.size, [&](const Box& box) {
                if (box.type == FourCc("ipco")) {
                    if (std::exchange(container_seen, true)) {
                        return false;  // two lists of properties, for the same indices
                    }
                    return ForEachBox(box.body, box.size, [&](const Box& property) {
                        properties.push_back(property);
                        return true;
                    });
                }
                if (box.type == FourCc("ipma")) {
                    associations.push_back(box);
                }
                return true;
            })) {
            return false;
        }
        for (const Box& ipma : associations) {
            Cursor cursor(ipma.body, ipma.size);
            std::uint32_t flags = 0;
            const std::uint32_t version = cursor.Version(flags);
            const std::uint32_t entries = cursor.U32();
            for (std::uint32_t i = 0; i < entries && cursor.ok(); ++i) {
                const std::uint32_t id = version < 1 ? cursor.U16() : cursor.U32();
                const std::uint32_t count = cursor.U8();
                for (std::uint32_t a = 0; a < count && cursor.ok(); ++a) {
                    // The top bit is a flag and is masked off; flag bit 0 of the box chooses
                    // 15-bit over 7-bit indices. Indices count from 1, so 0x83 means the third
                    // property, `properties[2]`. Index 0 means none, and one past the list is
                    // passed over without failing the read.
                    const std::uint32_t index =
                        (flags & 1) != 0 ? cursor.U16() & 0x7FFF : cursor.U8() & 0x7F;
                    if (cursor.ok() && index > 0 && index <= properties.size()) {
                        Associate(Item(id), properties[index - 1]);
                    }
                }
            }
            if (!cursor.ok()) {
                return false;
            }
        }
        return true;
    }

    // Keeps the few properties used here. For the size and the decoder configuration the first one
    // associated wins. The configuration is copied into the item, unlike the picture data, which
    // stays in the caller's bytes.
    static void Associate(HeifItem& item, const Box& property) {
        switch (property.type) {
            case FourCc("ispe"): {
                Cursor cursor(property.body, property.size);
                std::uint32_t flags = 0;
                cursor.Version(flags);
                const std::uint32_t width = cursor.U32();
                const std::uint32_t height = cursor.U32();
                if (cursor.ok() && !item.stated) {
                    item.stated = StoredSize{width, height};
                }
                break;
            }
            case FourCc("hvcC"):
            case FourCc("av1C"):
                if (item.config_type == 0) {
                    item.config_type = property.type;
                    item.config.assign(property.body, property.body + property.size);
                }
                break;
            case FourCc("auxC"): {
                if (property.size <= 4) {
                    break;
                }
                const char* text = reinterpret_cast<const char*>(property.body + 4);
                // The text starts after the 4 bytes of version and flags and ends at its first
                // NUL, or at the end of the body if there is none, so the search never leaves the
                // box.
                const std::string_view urn(
                    text, std::find(text, text + (property.size - 4), '\0') - text);
                item.alpha = urn == "urn:mpeg:hevc:2015:auxid:1" ||
                             urn == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
                break;
            }
            default:
                break;
        }
    }

    HeifItems& items_;
};

// Walks the top-level boxes to the end even after the meta box is read, so that a second one is
// noticed.
Expected<HeifItems> HeifItems::Read(const std::uint8_t* bytes, std::size_t size) {
    HeifItems items;
    items.bytes_ = bytes;
    items.size_ = size;
    Status read;
    bool found = false;
    const bool whole = ForEachBox(bytes, size, [&](const Box& box) {
        if (box.type != FourCc("meta")) {
            return true;
        }
        // Readers differ on which of two meta boxes is the file's.
        if (found) {
            read = Failure{"it has more than one meta box"};
            return false;
        }
        found = true;
        read = HeifMetaReader(items).ReadMeta(box);
        return read.ok();
    });
    // Asked first, because a failure inside the callback also makes the walk return false, and its
    // own message says more than the general ones below.
    if (!read) {
        return read.failure();
    }
    // A file cut inside its picture data still has all its items; only the meta box counts.
    if (!found) {
        return Failure{whole ? "it has no meta box" : "a box runs past the end of the file"};
    }
    return items;
}

// Null for an unknown id. Unlike the reader's Item, a lookup here never creates an entry.
const HeifItem* HeifItems::Find(std::uint32_t id) const {
    const auto found = items_.find(id);
    return found == items_.end() ? nullptr : &found->second;
}

std::vector<std::uint32_t> HeifItems::ReferencedBy(std::uint32_t type, std::uint32_t from) const {
    const auto found = references_from_.find({type, from});
    return found == references_from_.end() ? std::vector<std::uint32_t>{} : found->second;
}

std::vector<std::uint32_t> HeifItems::Referring(std::uint32_t type, std::uint32_t to) const {
    const auto found = references_to_.find({type, to});
    return found == references_to_.end() ? std::vector<std::uint32_t>{} : found->second;
}

// Hands `each` the item's pieces in order, from the idat box or the whole file. On false, pieces
// ahead of the bad extent have already been handed over. An item with a location but no extents
// gives true and no pieces.
template <class Each>
bool HeifItems::ForEachExtent(const HeifItem& item, Each each) const {
    const std::uint8_t* store = item.in_idat ? idat_ : bytes_;
    const std::size_t store_size = item.in_idat ? idat_size_ : size_;
    if (!item.located || !item.readable || store == nullptr) {
        return false;
    }
    for (const HeifExtent& extent : item.extents) {
        // Written with a subtraction so that large values cannot wrap. In a store of 100 bytes,
        // offset 40 allows a length up to 60; a length of 0 means all the rest, here also 60.
        if (extent.offset > store_size || extent.length > store_size - extent.offset) {
            return false;
        }
        const std::size_t start = static_cast<std::size_t>(extent.offset);
        each(store + start,
             extent.length == 0 ? store_size - start : static_cast<std::size_t>(extent.length));
    }
    return true;
}

// DataSize goes through the same extents first, so a bad one is found before anything is
// allocated, and the result of the second pass needs no check.
std::optional<std::vector<std::uint8_t>> HeifItems::Data(const HeifItem& item) const {
    const std::optional<std::size_t> size = DataSize(item);
    if (!size) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    data.reserve(*size);
    ForEachExtent(item, [&](const std::uint8_t* start, std::size_t length) {
        data.insert(data.end(), start, start + length);
    });
    return data;
}

// Adds up the lengths without touching the bytes, so a caller can judge the size before asking for
// the data. Overlapping extents count in full each time, so the total may exceed the file's size.
std::optional<std::size_t> HeifItems::DataSize(const HeifItem& item) const {
    std::size_t total = 0;
    bool fits = true;
    const bool read = ForEachExtent(item, [&](const std::uint8_t*, std::size_t length) {
        // Once a sum would overflow, `fits` stays false and the total no longer grows; the item
        // then has no size.
        fits = fits && length <= SIZE_MAX - total;
        total += fits ? length : 0;
    });
    if (!read || !fits) {
        return std::nullopt;
    }
    return total;
}

}  // namespace filterhost
