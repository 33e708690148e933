/*
 * Walks, searches and builds blocks of "8BIM" resources, and converts them to and from raw profile
 * text. CheckPhotoshopBlock is the strict walk that explains what is wrong; IptcRecord repeats the
 * walk without looking at signatures, so it counts on a block that has passed the check.
 * PhotoshopBlockFromRawProfile accepts either a whole block or a bare IPTC record, which
 * PhotoshopBlockFromIptc wraps.
 */
#include "metadata/photoshop_resources.h"

#include <algorithm>
#include <cstring>

#include "metadata/raw_profile.h"
#include "support/byte_order.h"

namespace filterhost {

namespace {

constexpr char kSignature[] = "8BIM";

}  // namespace

std::optional<std::string> CheckPhotoshopBlock(const std::vector<std::uint8_t>& block) {
    std::size_t at = 0;
    if (block.empty()) {
        return "the Photoshop resource block is empty";
    }
    // Each resource: "8BIM", a 2-byte ID, a Pascal-string name padded to an even length, a
    // 4-byte size and the data, padded to an even length.
    while (at < block.size()) {
        const std::size_t left = block.size() - at;
        // 12 bytes is the smallest resource: signature, ID, an empty name with its padding, and a
        // zero size. It also makes the name's length byte at offset 6 readable.
        if (left < 4 + 2 + 2 + 4 || std::memcmp(block.data() + at, kSignature, 4) != 0) {
            return "the Photoshop resource block holds something other than resources at byte " +
                   std::to_string(at);
        }
        // Counts the length byte too. An empty name gives 1, padded to 2, and a header of 12; a
        // name of 4 characters gives 5, padded to 6, and a header of 16.
        const std::size_t name = 1 + std::size_t{block[at + 6]};
        const std::size_t header = 6 + name + name % 2 + 4;
        if (header > left) {
            return "a Photoshop resource's header runs past the end of the block";
        }
        const std::size_t size = LoadBig32(block.data() + at + header - 4);
        // The header is known to fit, so the subtraction cannot wrap, as adding a huge size to
        // `at` might.
        if (size > left - header) {
            return "a Photoshop resource of " + std::to_string(size) +
                   " bytes runs past the end of the block";
        }
        // The last resource's padding byte is often left out.
        at += header + size + std::min<std::size_t>(size % 2, left - header - size);
    }
    return std::nullopt;
}

std::vector<std::uint8_t> IptcRecord(const std::vector<std::uint8_t>& block) {
    for (std::size_t at = 0; block.size() - at >= 12;) {
        const std::size_t name = 1 + std::size_t{block[at + 6]};
        const std::size_t header = 6 + name + name % 2 + 4;
        if (header > block.size() - at) {
            break;
        }
        const std::size_t size = std::min<std::size_t>(LoadBig32(block.data() + at + header - 4),
                                                       block.size() - at - header);
        const std::uint8_t* data = block.data() + at + header;
        if ((std::uint32_t{block[at + 4]} << 8 | block[at + 5]) == kIptcResource) {
            return std::vector<std::uint8_t>(data, data + size);
        }
        at += header + size + size % 2;
        // An odd last resource without its padding byte puts `at` one past the end, where the
        // loop's unsigned subtraction would wrap.
        if (at > block.size()) {
            break;
        }
    }
    return {};
}

std::vector<std::uint8_t> PhotoshopBlockFromIptc(const std::uint8_t* iptc, std::size_t size) {
    std::vector<std::uint8_t> block(kSignature, kSignature + 4);
    block.push_back(kIptcResource >> 8);
    block.push_back(kIptcResource & 0xFF);
    block.insert(block.end(), {0, 0});  // an empty name, padded
    // The size goes out high byte first: 258 becomes 0, 0, 1, 2. It leaves out the padding byte
    // added below.
    for (int shift = 24; shift >= 0; shift -= 8) {
        block.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    block.insert(block.end(), iptc, iptc + size);
    if (size % 2 != 0) {
        block.push_back(0);
    }
    return block;
}

std::string RawProfileText(const std::vector<std::uint8_t>& block) {
    return RawProfileText("iptc", block);
}

std::optional<std::vector<std::uint8_t>> PhotoshopBlockFromRawProfile(const std::string& text) {
    std::optional<std::vector<std::uint8_t>> bytes = RawProfileBytes(text);
    if (!bytes) {
        return std::nullopt;
    }
    // An IPTC record starts with the byte 0x1C, so it is not mistaken for a block.
    if (bytes->size() >= 4 && std::memcmp(bytes->data(), kSignature, 4) == 0) {
        return bytes;
    }
    return PhotoshopBlockFromIptc(bytes->data(), bytes->size());
}

}  // namespace filterhost
