// The items of a HEIF file as its 'meta' box lists them, read only as far as the sizes of the
// pictures a decoder builds from them: each item's type, stated size, coding configuration,
// alpha marking, references and stored bytes. libheif reads the same boxes; this reading lets
// the host check those sizes before libheif allocates anything for them.

#ifndef RIPPLE_HOST_HEIF_ITEMS_H
#define RIPPLE_HOST_HEIF_ITEMS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "picture/expected.h"

namespace filterhost {

// Four characters as a big-endian number, as boxes and item types are stored.
constexpr std::uint32_t FourCc(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

struct StoredSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct HeifExtent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: to the end of the file or the 'idat'
};

struct HeifItem {
    std::uint32_t id = 0;
    std::uint32_t type = 0;            // 'hvc1', 'av01', 'grid', 'iovl', ...
    std::optional<StoredSize> stated;  // its 'ispe' property
    std::uint32_t config_type = 0;     // 'hvcC' or 'av1C'; 0 without one
    std::vector<std::uint8_t> config;  // that box's body
    bool alpha = false;                // an 'auxC' property naming an alpha plane
    bool located = false;              // listed in the 'iloc' box
    bool in_idat = false;              // stored in the 'idat' box rather than the file
    bool readable = false;             // stored where a decoder can read it
    std::vector<HeifExtent> extents;
};

class HeifItems {
  public:
    // The meta box's items; a failure when its boxes run past their ends, have versions or
    // field widths no reader knows, list an item twice, or come twice: two meta boxes, or two
    // boxes of a kind in one.
    static Expected<HeifItems> Read(const std::uint8_t* bytes, std::size_t size);

    std::uint32_t primary() const { return primary_; }
    const HeifItem* Find(std::uint32_t id) const;
    // The items `from` refers to by a reference of `type` ('dimg' for a grid's tiles), in order.
    std::vector<std::uint32_t> ReferencedBy(std::uint32_t type, std::uint32_t from) const;
    // The items that refer to `to` by a reference of `type` ('auxl' for its alpha plane).
    std::vector<std::uint32_t> Referring(std::uint32_t type, std::uint32_t to) const;
    // The item's bytes, its extents joined; nothing when they are not all where a reader can
    // take them: unlisted, in another file or item, or past the end of the file or 'idat' data.
    std::optional<std::vector<std::uint8_t>> Data(const HeifItem& item) const;
    // How many bytes Data() gives, without copying them.
    std::optional<std::size_t> DataSize(const HeifItem& item) const;

  private:
    using ReferenceKey = std::pair<std::uint32_t, std::uint32_t>;  // type and item

    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    const std::uint8_t* idat_ = nullptr;
    std::size_t idat_size_ = 0;
    std::uint32_t primary_ = 0;
    // Indexed, so that files of many tiles cost no more than their size.
    std::map<std::uint32_t, HeifItem> items_;
    std::map<ReferenceKey, std::vector<std::uint32_t>> references_from_;
    std::map<ReferenceKey, std::vector<std::uint32_t>> references_to_;

    // Calls `each(start, length)` for each extent; false when one lies past the end.
    template <class Each>
    bool ForEachExtent(const HeifItem& item, Each each) const;

    friend class HeifMetaReader;
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_HEIF_ITEMS_H
