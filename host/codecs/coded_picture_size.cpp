/*
 * Walks HEVC and AV1 headers bit by bit, just far enough to reach the coded dimensions, and folds
 * them into one running maximum. Each public entry point scans the configuration record first and
 * then the stream, cutting both into length-delimited units and passing each unit to a parser that
 * ignores other types. The parsers share a bit reader whose failure is sticky, so they read
 * straight through and test it once before recording a size. Fields have no markers, so even
 * unused ones must be consumed in exact order. A malformed length ends a walk without discarding
 * sizes already found.
 */
#include "codecs/coded_picture_size.h"

#include <algorithm>
#include <cstddef>

#include "support/byte_order.h"

namespace filterhost {

namespace {

// Most significant bit first; past the end every bit reads 0 and ok() turns false.
class BitReader {
  public:
    BitReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // Holds at most 32 bits: with a larger count the earliest bits would be shifted out. Longer
    // fields are therefore read in pieces.
    std::uint32_t Bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = value << 1 | Bit();
        }
        return value;
    }
    // Exp-Golomb, as HEVC codes most of its parameters; values past 32 bits are damage.
    std::uint32_t Golomb() {
        // Counts zeros up to the first 1, which the loop consumes, then reads that many more bits.
        // For 00101, zeros is 2 and the last two bits are 01, giving 4 - 1 + 1 = 4. With 31 zeros
        // the largest result is 2^32 - 2, so the sum fits the return type.
        int zeros = 0;
        while (ok_ && Bit() == 0) {
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + Bits(zeros));
    }
    // AV1's variable-length code: a value past 32 bits reads as 2^32 - 1.
    std::uint32_t Uvlc() {
        int zeros = 0;
        while (ok_ && Bit() == 0) {
            ++zeros;
        }
        // Returns before the shift and before reading a suffix, since 32 or more zeros have no
        // suffix bits.
        if (zeros >= 32) {
            return UINT32_MAX;
        }
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + Bits(zeros));
    }
    bool ok() const { return ok_; }

  private:
    std::uint32_t Bit() {
        // The position stays put at the end, so later reads keep failing as well.
        if (at_ >= 8 * size_) {
            ok_ = false;
            return 0;
        }
        // Position 10, for example, is byte 1 shifted right by 5.
        const std::uint32_t bit = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u;
        ++at_;
        return bit;
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Each side grows on its own, so the result may match no single header: 100x400 and 300x200 give
// 300x400.
void Widen(std::optional<StoredSize>& largest, std::uint32_t width, std::uint32_t height) {
    if (!largest) {
        largest = StoredSize{width, height};
        return;
    }
    largest->width = std::max(largest->width, width);
    largest->height = std::max(largest->height, height);
}

constexpr int kHevcSequenceParameterSet = 33;

// An HEVC NAL unit's payload without its emulation prevention bytes (00 00 03).
std::vector<std::uint8_t> RawPayload(const std::uint8_t* nal, std::size_t size) {
    std::vector<std::uint8_t> raw;
    raw.reserve(size);
    int zeros = 0;
    // Starts after the two-byte NAL header. The zero count restarts after a dropped byte, so 00 00
    // 03 00 00 03 loses both 03 bytes.
    for (std::size_t i = 2; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        raw.push_back(nal[i]);
    }
    return raw;
}

// pic_width_in_luma_samples and pic_height_in_luma_samples of a sequence parameter set.
void ReadHevcParameterSet(const std::uint8_t* nal, std::size_t size,
                          std::optional<StoredSize>& largest) {
    // The type sits in the six bits below the top one: a first byte of 0x42 gives 33.
    if (size < 2 || ((nal[0] >> 1) & 63) != kHevcSequenceParameterSet) {
        return;
    }
    const std::vector<std::uint8_t> raw = RawPayload(nal, size);
    BitReader bits(raw.data(), raw.size());
    bits.Bits(4);  // sps_video_parameter_set_id
    const int sub_layers = static_cast<int>(bits.Bits(3));
    bits.Bits(1);
    // profile_tier_level: the general profile (88 bits) and level (8 bits), then each sub-layer's.
    bits.Bits(32);
    // With the read before and the one after, this skips 96 bits, the 88 and 8 of the general
    // part.
    bits.Bits(32);
    bits.Bits(32);
    // The sub-layer count comes from three bits, so it is at most 7 and fits these arrays.
    bool profile_present[8] = {};
    bool level_present[8] = {};
    for (int i = 0; i < sub_layers; ++i) {
        profile_present[i] = bits.Bits(1) != 0;
        level_present[i] = bits.Bits(1) != 0;
    }
    // Pads the flags to eight pairs: with 2 sub-layers, 4 flag bits and 12 padding bits make 16.
    // With no sub-layers there is no padding at all.
    if (sub_layers > 0) {
        for (int i = sub_layers; i < 8; ++i) {
            bits.Bits(2);
        }
    }
    for (int i = 0; i < sub_layers; ++i) {
        if (profile_present[i]) {
            bits.Bits(32);
            bits.Bits(32);
            bits.Bits(24);
        }
        if (level_present[i]) {
            bits.Bits(8);
        }
    }
    bits.Golomb();  // sps_seq_parameter_set_id
    const std::uint32_t chroma_format = bits.Golomb();
    // Only this chroma format carries an extra flag; missing it would shift both sizes by a bit.
    if (chroma_format == 3) {
        bits.Bits(1);
    }
    const std::uint32_t width = bits.Golomb();
    const std::uint32_t height = bits.Golomb();
    // A set that does not read to its size is one the decoder refuses too.
    if (bits.ok() && chroma_format <= 3) {
        Widen(largest, width, height);
    }
}

constexpr int kAv1SequenceHeader = 1;

// max_frame_width_minus_1 and max_frame_height_minus_1 of a sequence header's payload.
void ReadAv1SequenceHeader(const std::uint8_t* payload, std::size_t size,
                           std::optional<StoredSize>& largest) {
    BitReader bits(payload, size);
    bits.Bits(3);  // seq_profile
    bits.Bits(1);  // still_picture
    const bool reduced = bits.Bits(1) != 0;
    if (reduced) {
        // The reduced form has just a five-bit level here, with no timing or operating points.
        bits.Bits(5);
    } else {
        const bool timing = bits.Bits(1) != 0;
        bool decoder_model = false;
        std::uint32_t buffer_delay_bits = 0;
        if (timing) {
            bits.Bits(32);
            bits.Bits(32);
            if (bits.Bits(1) != 0) {
                bits.Uvlc();
            }
            decoder_model = bits.Bits(1) != 0;
            if (decoder_model) {
                // Ranges from 1 to 32, so the delay fields below fit one read each. It must be
                // kept, as their width is known only from here.
                buffer_delay_bits = bits.Bits(5) + 1;
                bits.Bits(32);
                bits.Bits(10);
            }
        }
        const bool display_delay = bits.Bits(1) != 0;
        const std::uint32_t points = bits.Bits(5) + 1;
        for (std::uint32_t i = 0; i < points && bits.ok(); ++i) {
            bits.Bits(12);
            // Levels above 7 are followed by a tier bit.
            if (bits.Bits(5) > 7) {
                bits.Bits(1);
            }
            if (decoder_model && bits.Bits(1) != 0) {
                bits.Bits(static_cast<int>(buffer_delay_bits));
                bits.Bits(static_cast<int>(buffer_delay_bits));
                bits.Bits(1);
            }
            if (display_delay && bits.Bits(1) != 0) {
                bits.Bits(4);
            }
        }
    }
    // The sizes have variable width: a field of 10 means 11 bits, and a stored 1919 then means
    // 1920.
    const int width_bits = static_cast<int>(bits.Bits(4)) + 1;
    const int height_bits = static_cast<int>(bits.Bits(4)) + 1;
    const std::uint64_t width = std::uint64_t{bits.Bits(width_bits)} + 1;
    const std::uint64_t height = std::uint64_t{bits.Bits(height_bits)} + 1;
    if (bits.ok()) {
        Widen(largest, static_cast<std::uint32_t>(std::min<std::uint64_t>(width, UINT32_MAX)),
              static_cast<std::uint32_t>(std::min<std::uint64_t>(height, UINT32_MAX)));
    }
}

// Each OBU's header, optional extension and optional size, as the decoder walks them.
void ReadAv1Stream(const std::uint8_t* bytes, std::size_t size,
                   std::optional<StoredSize>& largest) {
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t header = bytes[at++];
        const int type = (header >> 3) & 15;
        if ((header & 4) != 0) {
            ++at;  // the extension byte
        }
        // Without a size field the unit runs to the end of the data. The minimum keeps the
        // subtraction from wrapping when the extension byte lies past the end.
        std::uint64_t length = size - std::min(at, size);
        if ((header & 2) != 0) {
            length = 0;
            for (int i = 0;; ++i) {
                // The size is little-endian in groups of seven bits, at most eight bytes: 0x96
                // 0x01 gives 22 + 128 = 150.
                if (at >= size || i == 8) {
                    return;
                }
                const std::uint8_t byte = bytes[at++];
                length |= std::uint64_t{byte & 0x7Fu} << (7 * i);
                if ((byte & 0x80) == 0) {
                    break;
                }
            }
        }
        // The first test must come first, or the subtraction in the second could wrap.
        if (at > size || length > size - at) {
            return;
        }
        if (type == kAv1SequenceHeader) {
            ReadAv1SequenceHeader(bytes + at, static_cast<std::size_t>(length), largest);
        }
        at += static_cast<std::size_t>(length);
    }
}

}  // namespace

std::optional<StoredSize> LargestHevcSize(const std::vector<std::uint8_t>& config,
                                          const std::vector<std::uint8_t>& stream) {
    std::optional<StoredSize> largest;
    // The record's fixed fields take 22 bytes; then arrays of NAL units, each after a 2-byte
    // length.
    constexpr std::size_t kArrays = 22;
    if (config.size() > kArrays) {
        std::size_t at = kArrays + 1;
        for (unsigned array = 0; array < config[kArrays] && at + 3 <= config.size(); ++array) {
            // Each array opens with a type byte, skipped here because every unit's own header is
            // checked, then a big-endian count.
            const unsigned count = config[at + 1] << 8 | config[at + 2];
            at += 3;
            for (unsigned n = 0; n < count && at + 2 <= config.size(); ++n) {
                const std::size_t length = config[at] << 8 | config[at + 1];
                at += 2;
                if (length > config.size() - at) {
                    break;
                }
                ReadHevcParameterSet(config.data() + at, length, largest);
                at += length;
            }
        }
    }
    // The position never passes the end, since each length is checked before it is added, so this
    // subtraction cannot wrap.
    for (std::size_t at = 0; stream.size() - at >= 4;) {
        const std::uint64_t length = LoadBig32(stream.data() + at);
        at += 4;
        if (length > stream.size() - at) {
            break;
        }
        ReadHevcParameterSet(stream.data() + at, static_cast<std::size_t>(length), largest);
        at += static_cast<std::size_t>(length);
    }
    return largest;
}

std::optional<StoredSize> LargestAv1Size(const std::vector<std::uint8_t>& config,
                                         const std::vector<std::uint8_t>& stream) {
    std::optional<StoredSize> largest;
    // Four bytes of fields, then the configuration OBUs.
    if (config.size() > 4) {
        ReadAv1Stream(config.data() + 4, config.size() - 4, largest);
    }
    // Continues with the same maximum, so a larger header in the stream overrides the
    // configuration's size.
    ReadAv1Stream(stream.data(), stream.size(), largest);
    return largest;
}

}  // namespace filterhost
