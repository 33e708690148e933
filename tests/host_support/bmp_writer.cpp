// BMP files assembled byte by byte: any layout as given, the kinds the host reads from a
// picture, and what the host should decode each to.

#include "bmp_writer.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace filterhost::test {

namespace {

// The position of the lowest set bit: 8 for 0x0000FF00. Zero is handled apart because
// __builtin_ctz is undefined for it.
int MaskShift(std::uint32_t mask) { return mask == 0 ? 0 : __builtin_ctz(mask); }
// Counts the set bits, which is the width of the field as long as they are contiguous.
int MaskWidth(std::uint32_t mask) { return __builtin_popcount(mask); }

// An 8-bit value stored in a mask of any width, as a writer would: the top bits of the value.
std::uint32_t Pack(std::uint8_t value, std::uint32_t mask) {
    const int width = MaskWidth(mask);
    if (width == 0) {
        return 0;
    }
    // Value 200 in the 6-bit mask 0x07E0 is stored as 200 >> 2 = 50, then shifted by 5 to 0x0640.
    // A 10-bit mask would store 200 << 2 = 800.
    const std::uint32_t stored =
        width >= 8 ? std::uint32_t{value} << (width - 8) : std::uint32_t{value} >> (8 - width);
    return stored << MaskShift(mask);
}
// What a reader makes of the value Pack stored, written out rather than computed: a mask of 8
// bits or more keeps the whole 8-bit value; a narrower one gives the nearest 8-bit level to
// the stored level (the BMP masks of the codec tests are 2, 5 and 6 bits wide).
std::uint8_t ExpectedChannel(std::uint8_t value, std::uint32_t mask) {
    static constexpr std::uint8_t kTwoBits[] = {0, 85, 170, 255};
    static constexpr std::uint8_t kFiveBits[] = {
        0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,  90,  99,  107, 115, 123,
        132, 140, 148, 156, 165, 173, 181, 189, 197, 206, 214, 222, 230, 239, 247, 255};
    static constexpr std::uint8_t kSixBits[] = {
        0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  45,  49,  53,  57,  61,
        65,  69,  73,  77,  81,  85,  89,  93,  97,  101, 105, 109, 113, 117, 121, 125,
        130, 134, 138, 142, 146, 150, 154, 158, 162, 166, 170, 174, 178, 182, 186, 190,
        194, 198, 202, 206, 210, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255};
    const int width = MaskWidth(mask);
    // The bits Pack kept are the index: with 5 bits, 200 is stored as level 25, and 25 * 255 / 31
    // is nearest to 206. A narrow width without a table fails the test rather than passing on a
    // guess.
    switch (width) {
        case 0:
            return 0;
        case 2:
            return kTwoBits[value >> 6];
        case 5:
            return kFiveBits[value >> 3];
        case 6:
            return kSixBits[value >> 2];
        default:
            if (width >= 8) {
                return value;
            }
            ADD_FAILURE() << "no expected levels written out for a " << width << "-bit mask";
            return 0;
    }
}

}  // namespace

// Stores the low 16 bits, low byte first, and drops the rest. The bytes must already exist, as
// nothing here grows the vector.
void PutLittle16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLittle32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Works out where each part begins, then fills a zeroed buffer of the final size. The order is the
// 14-byte file header, info header, loose masks, palette, pixels and profile. Values are not
// checked, so a test can build a broken file on purpose.
Bytes AssembleBmp(const BmpLayout& l) {
    const bool core = l.header_size == 12;
    // Only a 40-byte header has its masks behind it, where they push the palette back: three masks
    // move it from byte 54 to 66.
    const std::size_t masks_after = l.header_size == 40 ? 4 * l.masks.size() : 0;
    const std::size_t entry = core ? 3 : 4;
    const std::size_t palette_at = 14 + l.header_size + masks_after;
    const std::size_t pixels_at = palette_at + entry * l.palette.size();
    const std::size_t profile_at = pixels_at + l.pixels.size();
    Bytes b(profile_at + l.profile.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLittle32(b, 2, static_cast<std::uint32_t>(b.size()));
    PutLittle32(b, 10, static_cast<std::uint32_t>(pixels_at));
    // Big enough for every field written below whatever the header size. Only the first
    // header_size bytes are copied to the file, so a shorter header simply loses the fields past
    // its end.
    Bytes info(std::max<std::uint32_t>(l.header_size, 124), 0);
    PutLittle32(info, 0, l.header_size);
    // The 12-byte header has 16-bit sizes and ends after the bit count, so its fields sit at other
    // offsets than in the longer ones.
    if (core) {
        PutLittle16(info, 4, static_cast<std::uint32_t>(l.width));
        PutLittle16(info, 6, static_cast<std::uint32_t>(l.height));
        PutLittle16(info, 8, l.planes);
        PutLittle16(info, 10, l.bits);
    } else {
        PutLittle32(info, 4, static_cast<std::uint32_t>(l.width));
        PutLittle32(info, 8, static_cast<std::uint32_t>(l.height));
        PutLittle16(info, 12, l.planes);
        PutLittle16(info, 14, l.bits);
        PutLittle32(info, 16, l.compression);
        PutLittle32(info, 24, static_cast<std::uint32_t>(l.x_per_metre));
        PutLittle32(info, 28, static_cast<std::uint32_t>(l.y_per_metre));
        PutLittle32(info, 20, l.image_size);
        PutLittle32(info, 32,
                    l.colours_used.value_or(static_cast<std::uint32_t>(l.palette.size())));
        if (l.header_size > 40) {
            for (std::size_t i = 0; i < l.masks.size(); ++i) {
                PutLittle32(info, 40 + 4 * i, l.masks[i]);
            }
        }
        PutLittle32(info, 56, l.colour_space);
        if (!l.profile.empty()) {
            // The profile's offset counts from the start of the info header, not of the file,
            // hence the 14 taken off.
            PutLittle32(info, 112, static_cast<std::uint32_t>(profile_at - 14));
            PutLittle32(info, 116, static_cast<std::uint32_t>(l.profile.size()));
        }
    }
    std::copy(info.begin(), info.begin() + l.header_size, b.begin() + 14);
    for (std::size_t i = 0; i < masks_after / 4; ++i) {
        PutLittle32(b, 14 + 40 + 4 * i, l.masks[i]);
    }
    for (std::size_t i = 0; i < l.palette.size(); ++i) {
        // Palette entries are stored blue, green, red; the fourth byte of a 4-byte entry stays
        // zero.
        b[palette_at + entry * i] = l.palette[i][2];
        b[palette_at + entry * i + 1] = l.palette[i][1];
        b[palette_at + entry * i + 2] = l.palette[i][0];
    }
    std::copy(l.pixels.begin(), l.pixels.end(), b.begin() + static_cast<std::ptrdiff_t>(pixels_at));
    std::copy(l.profile.begin(), l.profile.end(),
              b.begin() + static_cast<std::ptrdiff_t>(profile_at));
    return b;
}

// Turns the picture into a BmpLayout and leaves the byte offsets to AssembleBmp. ExpectedBmp has
// to follow any change in how values are stored here.
Bytes WriteBmp(const Picture& picture, const BmpKind& kind) {
    const bool core = kind.header_size == 12;
    BmpLayout layout;
    layout.header_size = kind.header_size;
    layout.width = picture.width;
    // A negative height marks rows stored from the top; the 12-byte header is given a positive
    // one.
    layout.height = kind.top_down && !core ? -picture.height : picture.height;
    layout.bits = static_cast<std::uint32_t>(kind.bits);
    layout.compression = kind.compression;
    if (!core && kind.bits == 32 && kind.compression != 0) {
        // Three after a 40-byte header; a longer one has room for the alpha mask too.
        layout.masks.assign(kind.masks, kind.masks + (kind.header_size == 40 ? 3 : 4));
    }
    std::map<std::array<std::uint8_t, 3>, int> index;
    if (kind.bits == 8) {
        layout.palette = DistinctColours(picture, index);
        // A 12-byte header has no colour count, so its palette is always the full 256 entries. The
        // resize below fills the places left over with black.
        const std::uint32_t entries = core || kind.palette_size == 0 ? 256 : kind.palette_size;
        EXPECT_LE(layout.palette.size(), entries) << "too many colours for the palette";
        layout.palette.resize(entries);
    }
    // For 8-bit files a count of 0 goes into the header as it is, where it stands for the full 256
    // entries stored above.
    layout.colours_used = kind.bits == 8 ? kind.palette_size : 0;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // * 4 = 16 bytes for 15 of data.
    const std::size_t stride = (static_cast<std::size_t>(kind.bits) * picture.width + 31) / 32 * 4;
    layout.image_size = static_cast<std::uint32_t>(stride * picture.height);
    layout.pixels.assign(stride * picture.height, 0);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        // Rows normally run from the bottom up: in a picture 4 high, y = 0 goes to file row 3.
        const std::int32_t file_row = kind.top_down ? y : picture.height - 1 - y;
        std::uint8_t* row = layout.pixels.data() + stride * file_row;
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Rgb(x, y);
            const std::uint8_t a =
                picture.has_alpha() ? picture.alpha[static_cast<std::size_t>(y) * picture.width + x]
                                    : 0;
            if (kind.bits == 8) {
                row[x] = static_cast<std::uint8_t>(index.at({p[0], p[1], p[2]}));
            } else if (kind.bits == 24) {
                row[3 * x] = p[2];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[0];
            } else {
                const std::uint32_t* m = kind.masks;
                // Without masks the pixel is alpha, red, green, blue from the top byte down, which
                // lies in the file as blue, green, red, alpha.
                const std::uint32_t pixel =
                    kind.compression == 0
                        ? (std::uint32_t{a} << 24 | std::uint32_t{p[0]} << 16 |
                           std::uint32_t{p[1]} << 8 | p[2])
                        : Pack(p[0], m[0]) | Pack(p[1], m[1]) | Pack(p[2], m[2]) | Pack(a, m[3]);
                Bytes four(4);
                PutLittle32(four, 0, pixel);
                std::memcpy(row + 4 * x, four.data(), 4);
            }
        }
    }
    return AssembleBmp(layout);
}

Picture ExpectedBmp(const Picture& picture, const BmpKind& kind) {
    Picture expected{picture.width, picture.height, picture.rgb, {}};
    // 8-bit and 24-bit files keep the colours exactly but have no place for alpha, so the
    // picture's own alpha is left out.
    if (kind.bits != 32) {
        return expected;
    }
    // The mask-free layout written as masks, so that one loop serves both. All four are 8 bits
    // wide, so the values come back unchanged.
    static constexpr std::uint32_t kRgbMasks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::uint32_t* m = kind.compression == 0 ? kRgbMasks : kind.masks;
    bool any_alpha = false;
    Bytes alpha;
    for (std::int32_t y = 0; y < picture.height; ++y) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Rgb(x, y);
            const std::uint8_t a =
                picture.has_alpha() ? picture.alpha[static_cast<std::size_t>(y) * picture.width + x]
                                    : 0;
            std::uint8_t* e = expected.Rgb(x, y);
            for (int c = 0; c < 3; ++c) {
                e[c] = ExpectedChannel(p[c], m[c]);
            }
            alpha.push_back(ExpectedChannel(a, m[3]));
            any_alpha |= alpha.back() != 0;
        }
    }
    // A header without room for an alpha mask has none.
    const bool alpha_mask = kind.compression == 0 || (kind.header_size >= 56 && m[3] != 0);
    // Alpha that is zero in every pixel counts as no alpha. WriteBmp stores zeros for a picture
    // without alpha, and that picture is expected back opaque, not fully clear.
    if (alpha_mask && any_alpha) {
        expected.alpha = std::move(alpha);
    }
    return expected;
}

}  // namespace filterhost::test
