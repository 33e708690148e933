/*
 * Turns bytes into a raw profile's text and back. Writing pads the length to a fixed width and
 * breaks the digits into lines; reading checks the length against the text before it allocates,
 * then takes digits in pairs and skips blanks, so other line widths are read as well.
 */
#include "metadata/raw_profile.h"

namespace filterhost {

namespace {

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

std::string RawProfileText(const std::string& type, const std::vector<std::uint8_t>& bytes) {
    std::string length = std::to_string(bytes.size());
    // The length is right-aligned in 8 columns: 300 bytes give five spaces and "300". The test
    // keeps the unsigned subtraction from wrapping for a longer number.
    std::string text = "\n" + type + "\n" +
                       std::string(length.size() < 8 ? 8 - length.size() : 0, ' ') + length + "\n";
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        // Ends each full line and the last one, with no second newline when the count is a
        // multiple of 36.
        if (i % 36 == 35 || i + 1 == bytes.size()) {
            text += '\n';
        }
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> RawProfileBytes(const std::string& text) {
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
        // Tested before each multiplication, so that a long run of digits cannot overflow
        // `length`.
        if (length > text.size()) {
            return std::nullopt;  // more bytes than the text could spell
        }
        length = length * 10 + static_cast<std::size_t>(text[at++] - '0');
        digits = true;
    }
    // Each byte takes two digits, so a larger length could not be met, and the reserve below stays
    // within half the text's size.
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
    return bytes;
}

}  // namespace filterhost
