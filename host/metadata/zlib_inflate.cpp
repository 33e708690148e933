/*
 * Unpacks a zlib stream into a vector of at most `limit` bytes and gives nothing for input that is
 * malformed, cut short or too large. InflateZlib checks the header, runs an Inflater over the rest
 * and compares the checksum that follows the data. Run reads each block's header and hands over to
 * Stored, Fixed or Dynamic; the latter two build Huffman tables for Codes, which turns symbols
 * into bytes. The output doubles as the window that back-references copy from, so it must stay
 * whole until the end.
 */
#include "metadata/zlib_inflate.h"

#include <array>
#include <new>

namespace filterhost {

namespace {

constexpr int kMaxBits = 15;
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 30;

// Symbol 257 + i copies kLengthBase[i] bytes plus the number in kLengthExtra[i] further bits:
// symbol 266 is i = 9, so 13 plus one bit, 13 or 14. Distances work the same way, code 6 giving 9
// plus two bits, 9 to 12.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> counts{};
    std::array<std::uint16_t, kLiteralCodes> symbols{};

    // False for lengths that give more codes than the bits allow.
    bool Build(const std::uint8_t* lengths, int n) {
        counts.fill(0);
        for (int i = 0; i < n; ++i) {
            ++counts[lengths[i]];
        }
        // `left` is the number of codes still free at this length and doubles with each bit. Three
        // codes of 1 bit give 2 - 3 = -1 and fail. Codes left free at the end are accepted here;
        // Decode returns -1 when it meets one.
        int left = 1;
        for (int bits = 1; bits <= kMaxBits; ++bits) {
            left = (left << 1) - counts[bits];
            if (left < 0) {
                return false;
            }
        }
        // offsets[bits] is where the symbols of that length begin. Lengths {2, 1, 0, 2} give
        // symbols {1, 0, 3}: symbol 1 gets code 0, symbol 0 gets 10 and symbol 3 gets 11. Length 0
        // marks a symbol without a code.
        std::array<std::uint16_t, kMaxBits + 1> offsets{};
        for (int bits = 1; bits < kMaxBits; ++bits) {
            offsets[bits + 1] = static_cast<std::uint16_t>(offsets[bits] + counts[bits]);
        }
        for (int i = 0; i < n; ++i) {
            if (lengths[i] != 0) {
                symbols[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
            }
        }
        return true;
    }
};

class Inflater {
  public:
    Inflater(const std::uint8_t* data, std::size_t size, std::size_t limit)
        : data_(data), size_(size), limit_(limit) {}

    bool Run(std::vector<std::uint8_t>& out) {
        out_ = &out;
        bool last = false;
        while (!last) {
            std::uint32_t header = 0;
            if (!Bits(3, header)) {
                return false;
            }
            // A header of 5 is the last block (bit 0) with type 2. Type 3 is not defined and
            // fails.
            last = (header & 1) != 0;
            const std::uint32_t type = header >> 1;
            const bool done = type == 0   ? Stored()
                              : type == 1 ? Fixed()
                              : type == 2 ? Dynamic()
                                          : false;
            if (!done) {
                return false;
            }
        }
        bit_count_ = 0;  // the checksum starts at the next whole byte
        return true;
    }

    std::size_t position() const { return position_; }

  private:
    // Takes the lowest bits first and loads a byte only when needed, so fewer than 8 bits remain
    // afterwards, all from the byte just before `position_`. Run and Stored rely on this: dropping
    // those bits brings them to a byte boundary. A count of 0 gives 0 and reads nothing.
    bool Bits(int count, std::uint32_t& value) {
        while (bit_count_ < count) {
            if (position_ >= size_) {
                return false;
            }
            buffer_ |= std::uint32_t{data_[position_++]} << bit_count_;
            bit_count_ += 8;
        }
        value = buffer_ & ((std::uint32_t{1} << count) - 1);
        buffer_ >>= count;
        bit_count_ -= count;
        return true;
    }

    bool Put(std::uint8_t byte) {
        if (out_->size() >= limit_) {
            return false;
        }
        out_->push_back(byte);
        return true;
    }

    bool Stored() {
        buffer_ = 0;
        bit_count_ = 0;
        if (size_ - position_ < 4) {
            return false;
        }
        const std::size_t length = data_[position_] | data_[position_ + 1] << 8;
        const std::size_t check = data_[position_ + 2] | data_[position_ + 3] << 8;
        position_ += 4;
        // The length is followed by its complement: 05 00 FA FF announces 5 bytes. The
        // subtractions cannot wrap, as `position_` stays within `size_` and the output within
        // `limit_`.
        if (length != (~check & 0xFFFF) || length > size_ - position_ ||
            length > limit_ - out_->size()) {
            return false;
        }
        out_->insert(out_->end(), data_ + position_, data_ + position_ + length);
        position_ += length;
        return true;
    }

    // The next symbol of `code`, or -1 for bits that are no code of it.
    int Decode(const Huffman& code) {
        // `first` is the lowest code of the current length and `index` the number of symbols with
        // shorter codes. With symbols {1, 0, 3} from the example in Build, bits 1, 1 find nothing
        // at length 1; at length 2 `value` is 3, `first` 2 and `index` 1, giving symbols[2] = 3.
        int value = 0;
        int first = 0;
        int index = 0;
        for (int bits = 1; bits <= kMaxBits; ++bits) {
            std::uint32_t bit = 0;
            if (!Bits(1, bit)) {
                return -1;
            }
            value |= static_cast<int>(bit);
            const int count = code.counts[bits];
            if (value - count < first) {
                return code.symbols[index + (value - first)];
            }
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        return -1;
    }

    bool Codes(const Huffman& literals, const Huffman& distances) {
        while (true) {
            const int symbol = Decode(literals);
            if (symbol < 0) {
                return false;
            }
            if (symbol < 256) {
                if (!Put(static_cast<std::uint8_t>(symbol))) {
                    return false;
                }
                continue;
            }
            if (symbol == 256) {
                return true;
            }
            const int length_code = symbol - 257;
            std::uint32_t extra = 0;
            // The fixed table has codes for symbols 286 and 287, which stand for no length, so
            // they must be stopped before the arrays are indexed.
            if (length_code >= 29 || !Bits(kLengthExtra[length_code], extra)) {
                return false;
            }
            const std::size_t length = kLengthBase[length_code] + extra;
            const int distance_code = Decode(distances);
            if (distance_code < 0 || distance_code >= kDistanceCodes ||
                !Bits(kDistanceExtra[distance_code], extra)) {
                return false;
            }
            const std::size_t distance = kDistanceBase[distance_code] + extra;
            if (distance > out_->size() || length > limit_ - out_->size()) {
                return false;
            }
            // One byte at a time, because the source may overlap what is being written: distance 1
            // with length 5 repeats the last byte five times.
            for (std::size_t i = 0; i < length; ++i) {
                out_->push_back((*out_)[out_->size() - distance]);
            }
        }
    }

    bool Fixed() {
        std::uint8_t lengths[kLiteralCodes];
        int i = 0;
        for (; i < 144; ++i) lengths[i] = 8;
        for (; i < 256; ++i) lengths[i] = 9;
        for (; i < 280; ++i) lengths[i] = 7;
        for (; i < kLiteralCodes; ++i) lengths[i] = 8;
        Huffman literals;
        Huffman distances;
        // These lengths fill the literal code exactly, so Build cannot fail. The 30 distance codes
        // leave two of the 32 five-bit patterns free, which Decode refuses.
        literals.Build(lengths, kLiteralCodes);
        for (i = 0; i < kDistanceCodes; ++i) lengths[i] = 5;
        distances.Build(lengths, kDistanceCodes);
        return Codes(literals, distances);
    }

    bool Dynamic() {
        static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::uint32_t literal_count = 0;
        std::uint32_t distance_count = 0;
        std::uint32_t length_count = 0;
        if (!Bits(5, literal_count) || !Bits(5, distance_count) || !Bits(4, length_count)) {
            return false;
        }
        literal_count += 257;
        distance_count += 1;
        length_count += 4;
        if (literal_count > 286 || distance_count > kDistanceCodes) {
            return false;
        }
        // Serves twice: the first 19 places hold the lengths of the code-length code, and once
        // Build has taken them in, the real lengths overwrite them. Places not sent stay 0.
        std::uint8_t lengths[kLiteralCodes + kDistanceCodes] = {};
        for (std::uint32_t i = 0; i < length_count; ++i) {
            std::uint32_t length = 0;
            if (!Bits(3, length)) {
                return false;
            }
            lengths[kOrder[i]] = static_cast<std::uint8_t>(length);
        }
        Huffman length_code;
        if (!length_code.Build(lengths, 19)) {
            return false;
        }
        const std::uint32_t total = literal_count + distance_count;
        for (std::uint32_t at = 0; at < total;) {
            const int symbol = Decode(length_code);
            if (symbol < 0) {
                return false;
            }
            if (symbol < 16) {
                lengths[at++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            std::uint32_t repeat = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first; 17
            // gives 3 to 10 zeros and 18 gives 11 to 138. A repeat may run on from the literal
            // lengths into the distance lengths.
            if (symbol == 16) {
                if (at == 0 || !Bits(2, repeat)) {
                    return false;
                }
                value = lengths[at - 1];
                repeat += 3;
            } else if (symbol == 17) {
                if (!Bits(3, repeat)) {
                    return false;
                }
                repeat += 3;
            } else {
                if (!Bits(7, repeat)) {
                    return false;
                }
                repeat += 11;
            }
            if (repeat > total - at) {
                return false;
            }
            while (repeat-- > 0) {
                lengths[at++] = value;
            }
        }
        // Codes returns true on symbol 256 alone, so a block without it could not end well.
        if (lengths[256] == 0) {
            return false;  // no end-of-block code
        }
        Huffman literals;
        Huffman distances;
        return literals.Build(lengths, static_cast<int>(literal_count)) &&
               distances.Build(lengths + literal_count, static_cast<int>(distance_count)) &&
               Codes(literals, distances);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t limit_;
    std::size_t position_ = 0;
    // The low `bit_count_` bits are unread input and the rest must be 0, since Bits adds new bytes
    // with an OR.
    std::uint32_t buffer_ = 0;
    int bit_count_ = 0;
    std::vector<std::uint8_t>* out_ = nullptr;
};

// Reducing at each byte keeps both sums below 65521, so each fits in 16 bits. The single byte 97
// gives a = b = 98, or 0x00620062; no bytes give 1.
std::uint32_t Adler32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

}  // namespace

// 78 9C is an accepted header: method 8, window 7, and 0x789C = 30876 = 31 * 996. The least size,
// 6, is the header and the checksum.
std::optional<std::vector<std::uint8_t>> InflateZlib(const std::uint8_t* data, std::size_t size,
                                                     std::size_t limit) {
    // Deflate with a window of at most 32 KiB, a header check, and no preset dictionary.
    if (size < 6 || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7 ||
        (data[0] << 8 | data[1]) % 31 != 0 || (data[1] & 0x20) != 0) {
        return std::nullopt;
    }
    try {
        std::vector<std::uint8_t> out;
        Inflater inflater(data + 2, size - 2, limit);
        if (!inflater.Run(out)) {
            return std::nullopt;
        }
        // position() counts from after the 2-byte header. The checksum is big-endian, unlike the
        // lengths of stored blocks, and bytes after it are ignored.
        const std::size_t at = 2 + inflater.position();
        if (size - at < 4) {
            return std::nullopt;
        }
        const std::uint32_t check = std::uint32_t{data[at]} << 24 |
                                    std::uint32_t{data[at + 1]} << 16 |
                                    std::uint32_t{data[at + 2]} << 8 | data[at + 3];
        if (check != Adler32(out)) {
            return std::nullopt;
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace filterhost
