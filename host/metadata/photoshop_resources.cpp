#include "metadata/photoshop_resources.h"

#include <algorithm>
#include <cstring>

#include "support/byte_order.h"

namespace filterhost {

namespace {

constexpr char kSignature[] = "8BIM";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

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
        if (left < 4 + 2 + 2 + 4 || std::memcmp(block.data() + at, kSignature, 4) != 0) {
            return "the Photoshop resource block holds something other than resources at byte " +
                   std::to_string(at);
        }
        const std::size_t name = 1 + std::size_t{block[at + 6]};
        const std::size_t header = 6 + name + name % 2 + 4;
        if (header > left) {
            return "a Photoshop resource's header runs past the end of the block";
        }
        const std::size_t size = LoadBig32(block.data() + at + header - 4);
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
    // "\n<type>\n<length, 8 wide>\n" then the bytes in hexadecimal, 36 to a line.
    std::string length = std::to_string(block.size());
    std::string text =
        "\niptc\n" + std::string(length.size() < 8 ? 8 - length.size() : 0, ' ') + length + "\n";
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < block.size(); ++i) {
        text += kDigits[block[i] >> 4];
        text += kDigits[block[i] & 0x0F];
        if (i % 36 == 35 || i + 1 == block.size()) {
            text += '\n';
        }
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> PhotoshopBlockFromRawProfile(const std::string& text) {
    // Skip the type line, then read the length.
    std::size_t at = text.find_first_not_of('\n');
    at = at == std::string::npos ? at : text.find('\n', at);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    at = text.find_first_not_of(" \n", at);
    std::size_t length = 0;
    bool digits = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (length > text.size()) {
            return std::nullopt;  // more bytes than the text could spell
        }
        length = length * 10 + static_cast<std::size_t>(text[at++] - '0');
        digits = true;
    }
    if (!digits || length == 0 || length > text.size() / 2) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    int high = -1;
    for (; at < text.size() && bytes.size() < length; ++at) {
        const char c = text[at];
        if (c == '\n' || c == ' ' || c == '\r' || c == '\t') {
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (bytes.size() != length) {
        return std::nullopt;
    }
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), kSignature, 4) == 0) {
        return bytes;
    }
    return PhotoshopBlockFromIptc(bytes.data(), bytes.size());
}

}  // namespace filterhost
