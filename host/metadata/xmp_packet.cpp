/*
 * Finds and edits a few known properties in an XMP packet by searching its text, without an XML
 * parser. The public functions share no state: two finders in unnamed namespaces turn a property
 * into byte offsets, and the functions after each finder read or overwrite the packet at those
 * offsets. Both plain edits keep the packet's length, so offsets outside the changed bytes stay
 * right. Joining an extension is the one operation that lengthens the text, and it does so in a
 * copy.
 */
#include "metadata/xmp_packet.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace filterhost {

namespace {

// Decodes each sequence to its code point, because the bit pattern alone would let through
// overlong forms, surrogates and values past U+10FFFF. A NUL byte also fails, though UTF-8 allows
// it. Empty text passes here; CheckXmpPacket then turns it down for want of an element.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            if (c == 0) {
                return false;
            }
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07;
        } else {
            return false;
        }
        // Written as a subtraction from the size, which cannot wrap as i is below it; it keeps
        // text[i + k] inside the text when the last sequence is cut short.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. The
        // bytes C1 BF decode to 0x7F, below the 0x80 for length 2, so this overlong form is
        // refused.
        constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// `start` and `end` are the element's tags, "<x:xmpmeta" and "</x:xmpmeta>"; an empty element
// may also close its own start tag, "<x:xmpmeta .../>".
bool HasElement(std::string_view packet, std::string_view start, std::string_view end) {
    const std::size_t open = packet.find(start);
    if (open == std::string_view::npos) {
        return false;
    }
    const std::size_t close = packet.find('>', open);
    // The index cannot underflow: `close` lies after the '<' found at `open`.
    if (close != std::string_view::npos && packet[close - 1] == '/') {
        return true;
    }
    return packet.find(end, open) != std::string_view::npos;
}

}  // namespace

// An empty optional means success here, and a value is the reason for refusal. One whole element
// of either kind is enough, so a packet with a bare rdf:RDF and no x:xmpmeta wrapper passes.
std::optional<std::string> CheckXmpPacket(const std::string& packet) {
    if (!IsUtf8(packet)) {
        return std::string("XMP packet is not UTF-8 text");
    }
    if (!HasElement(packet, "<x:xmpmeta", "</x:xmpmeta>") &&
        !HasElement(packet, "<rdf:RDF", "</rdf:RDF>")) {
        return std::string("XMP packet has no whole x:xmpmeta or rdf:RDF element");
    }
    return std::nullopt;
}

namespace {

// Where the digit of each tiff:Orientation property lies, the first one first: written as an
// attribute (tiff:Orientation="6", or '6', spaces around =) or as an element (...>6<), with a
// value 1 to 8.
std::vector<std::size_t> OrientationDigits(const std::string& packet) {
    constexpr std::string_view kName = "tiff:Orientation";
    std::vector<std::size_t> digits;
    const auto is_digit = [&packet](std::size_t i) {
        return i < packet.size() && packet[i] >= '1' && packet[i] <= '8';
    };
    for (std::size_t at = packet.find(kName); at != std::string::npos;
         at = packet.find(kName, at + kName.size())) {
        // For tiff:Orientation="6" with the name at 0, i starts at 16 on the '=', moves to the
        // quote at 17, and the digit's offset 18 is kept once the same quote is seen at 19.
        std::size_t i = at + kName.size();
        while (i < packet.size() &&
               (packet[i] == ' ' || packet[i] == '\t' || packet[i] == '\n' || packet[i] == '\r')) {
            ++i;
        }
        if (i < packet.size() && packet[i] == '=') {
            ++i;
            while (i < packet.size() && (packet[i] == ' ' || packet[i] == '\t')) {
                ++i;
            }
            if (i + 2 < packet.size() && (packet[i] == '"' || packet[i] == '\'') &&
                is_digit(i + 1) && packet[i + 2] == packet[i]) {
                digits.push_back(i + 1);
            }
        } else if (i + 2 < packet.size() && packet[i] == '>' && is_digit(i + 1) &&
                   packet[i + 2] == '<') {
            digits.push_back(i + 1);
        }
    }
    return digits;
}

}  // namespace

int XmpOrientation(const std::string& packet) {
    const std::vector<std::size_t> digits = OrientationDigits(packet);
    return digits.empty() ? 0 : packet[digits.front()] - '0';
}

void ResetXmpOrientation(std::string& packet) {
    for (const std::size_t digit : OrientationDigits(packet)) {
        packet[digit] = '1';
    }
}

namespace {

constexpr std::string_view kExtendedName = "xmpNote:HasExtendedXMP";

// Where the property lies in `packet` (from its name to the end of its value, attribute or
// element) and its value; nothing when the packet has no such property.
struct Found {
    std::size_t begin;
    std::size_t end;
    std::string value;
};

std::optional<Found> FindExtendedPointer(const std::string& packet) {
    for (std::size_t at = packet.find(kExtendedName); at != std::string::npos;
         at = packet.find(kExtendedName, at + kExtendedName.size())) {
        std::size_t i = at + kExtendedName.size();
        while (i < packet.size() &&
               (packet[i] == ' ' || packet[i] == '\t' || packet[i] == '\n' || packet[i] == '\r')) {
            ++i;
        }
        if (i < packet.size() && packet[i] == '=') {  // attribute: name="GUID"
            ++i;
            while (i < packet.size() && (packet[i] == ' ' || packet[i] == '\t')) {
                ++i;
            }
            // A mention of the name that does not parse as a property is skipped, and the search
            // goes on with the next one.
            if (i >= packet.size() || (packet[i] != '"' && packet[i] != '\'')) {
                continue;
            }
            const std::size_t close = packet.find(packet[i], i + 1);
            if (close == std::string::npos) {
                continue;
            }
            return Found{at, close + 1, packet.substr(i + 1, close - i - 1)};
        }
        // The '<' before the name is required so that a closing tag, which has '/' there, is not
        // taken for the start of an element. It also belongs to the range returned, hence at - 1
        // below.
        if (i < packet.size() && packet[i] == '>' && at > 0 && packet[at - 1] == '<') {
            // element: <name>GUID</name>
            const std::string end = "</" + std::string(kExtendedName) + ">";
            const std::size_t close = packet.find(end, i);
            if (close == std::string::npos) {
                continue;
            }
            return Found{at - 1, close + end.size(), packet.substr(i + 1, close - i - 1)};
        }
    }
    return std::nullopt;
}

}  // namespace

// Looks only at the first property found; a value that is not 32 bytes long gives nothing.
std::optional<std::string> ExtendedXmpGuid(const std::string& packet) {
    const std::optional<Found> found = FindExtendedPointer(packet);
    if (!found || found->value.size() != 32) {
        return std::nullopt;
    }
    return found->value;
}

std::optional<std::string> JoinExtendedXmp(const std::string& packet,
                                           const std::string& extension) {
    constexpr std::string_view kStart = "<rdf:RDF";
    constexpr std::string_view kEnd = "</rdf:RDF>";
    const std::size_t open = extension.find(kStart);
    // A failed search hands npos on through this chain, so the single test of `close` below covers
    // a missing start tag, a missing '>' and a missing end tag.
    const std::size_t inside = open == std::string::npos ? open : extension.find('>', open);
    const std::size_t close = inside == std::string::npos ? inside : extension.rfind(kEnd);
    const std::size_t main_close = packet.rfind(kEnd);
    if (close == std::string::npos || close < inside || main_close == std::string::npos) {
        return std::nullopt;
    }
    std::string joined = packet;
    // Takes only what stands between the extension's rdf:RDF tags and puts it just before the main
    // packet's last closing tag. `main_close` was found in `packet` but holds for `joined`, still
    // an exact copy at this point.
    joined.insert(main_close, extension, inside + 1, close - inside - 1);
    RemoveExtendedXmpPointer(joined);
    return joined;
}

void RemoveExtendedXmpPointer(std::string& packet) {
    // Each pass overwrites the property's name too, so the next search cannot find it again and
    // the loop ends once no property is left.
    while (const std::optional<Found> found = FindExtendedPointer(packet)) {
        packet.replace(found->begin, found->end - found->begin, found->end - found->begin, ' ');
    }
}

}  // namespace filterhost
