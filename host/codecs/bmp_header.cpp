#include "codecs/bmp_header.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "support/byte_order.h"

namespace filterhost {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;      // OS/2 1.x BITMAPCOREHEADER
constexpr std::uint32_t kOs2ShortHeaderSize = 16;  // OS/2 2.x, cut after the bit count
constexpr std::uint32_t kInfoHeaderSize = 40;      // BITMAPINFOHEADER
constexpr std::uint32_t kOs2HeaderSize = 64;       // OS/2 2.x BITMAPINFOHEADER2
constexpr std::uint32_t kV5HeaderSize = 124;       // BITMAPV5HEADER

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;  // OS/2 2.x: Huffman 1D
constexpr std::uint32_t kBiJpeg = 4;       // OS/2 2.x: RLE24
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphaBitfields = 6;

constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;    // 'LINK'

std::int32_t S32(const std::uint8_t* p) { return static_cast<std::int32_t>(LoadLittle32(p)); }

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Besides refusing strange headers, this caps the size at 124, which is what lets ReadBmpHeader
// copy the header into its fixed buffer.
bool KnownHeaderSize(std::uint32_t size) {
    switch (size) {
        case kCoreHeaderSize:
        case kOs2ShortHeaderSize:
        case kInfoHeaderSize:
        case 52:  // BITMAPV2INFOHEADER: with the colour masks
        case 56:  // BITMAPV3INFOHEADER: with the alpha mask too
        case kOs2HeaderSize:
        case 108:  // BITMAPV4HEADER
        case kV5HeaderSize:
            return true;
        default:
            return false;
    }
}

// Only a 16- or 64-byte header is surely OS/2's; compression codes 3 and 4 mean other things
// there. A 40-byte OS/2 2.x header reads the same as Windows' for every file OS/2 wrote.
bool IsOs2Header(std::uint32_t size) {
    return size == kOs2ShortHeaderSize || size == kOs2HeaderSize;
}

// Passes only masks a decoder can turn into a shift and a width: red, green and blue present, each
// one unbroken run of bits inside the pixel, none sharing a bit. Only alpha may be zero, meaning
// the picture has none.
Status CheckMasks(const std::uint32_t (&masks)[4], std::uint32_t bits) {
    static const char* const kNames[4] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t mask = masks[i];
        if (mask == 0) {
            if (i < 3) {
                return BadBmp(std::string("the ") + kNames[i] + " bit mask is empty");
            }
            continue;
        }
        // The test for 32 comes first because shifting a 32-bit value by 32 is undefined, and no
        // mask can reach past a 32-bit pixel anyway.
        if (bits < 32 && (mask >> bits) != 0) {
            return BadBmp(std::string("the ") + kNames[i] + " bit mask " + Hex(mask) +
                          " reaches past the " + std::to_string(bits) + "-bit pixel");
        }
        // With its trailing zeros gone, an unbroken mask is one less than a power of two, so
        // adding 1 shares no bit with it. 0x07E0 becomes 0x3F, and 0x3F & 0x40 is 0; 0x0500
        // becomes 5, and 5 & 6 is 4, so it is refused. The mask is not zero here, so the shift
        // stays below 32.
        const std::uint32_t shifted = mask >> std::countr_zero(mask);
        if ((shifted & (shifted + 1)) != 0) {
            return BadBmp(std::string("the ") + kNames[i] + " bit mask " + Hex(mask) +
                          " is not contiguous");
        }
        // Comparing with the earlier masks alone still covers each pair once.
        for (int j = 0; j < i; ++j) {
            if ((masks[j] & mask) != 0) {
                return BadBmp(std::string("the ") + kNames[j] + " and " + kNames[i] +
                              " bit masks overlap");
            }
        }
    }
    return {};
}

// Adds a readable name to the code number in a failure. The result is empty where the number has
// to speak for itself, such as Windows bit masks at a depth that cannot use them.
std::string CompressionName(std::uint32_t compression, bool os2) {
    switch (compression) {
        case kBiBitfields:
            return os2 ? " (OS/2 Huffman coding)" : "";
        case kBiJpeg:
            return os2 ? "" : " (an embedded JPEG)";
        case kBiPng:
            return " (an embedded PNG)";
        default:
            return "";
    }
}

// Sets the pixel kind and masks from the bit count and compression.
Status ReadPixelKind(BmpHeader& header, std::uint32_t compression, bool os2) {
    const std::string depth = std::to_string(header.bits) + "-bit pixels";
    const auto unsupported = [&] {
        // Embedded JPEG and PNG files give no depth of their own.
        return BadBmp("unsupported compression " + std::to_string(compression) +
                      CompressionName(compression, os2) +
                      (header.bits == 0 ? "" : " for " + depth));
    };
    switch (compression) {
        // Uncompressed files carry no masks of their own, so the 16- and 32-bit layouts are filled
        // in here and then take the same path as files with explicit masks.
        case kBiRgb:
            switch (header.bits) {
                case 1:
                case 2:
                case 4:
                case 8:
                    header.pixels = BmpPixels::kPalette;
                    return {};
                case 16:
                    header.pixels = BmpPixels::kBitfields;
                    header.masks[0] = 0x7C00;  // 5-5-5, the top bit unused
                    header.masks[1] = 0x03E0;
                    header.masks[2] = 0x001F;
                    return {};
                case 24:
                    header.pixels = BmpPixels::kBgr24;
                    return {};
                case 32:
                    // The fourth byte is alpha when any pixel sets it; see the decoder.
                    header.pixels = BmpPixels::kBitfields;
                    header.masks[0] = 0x00FF0000;
                    header.masks[1] = 0x0000FF00;
                    header.masks[2] = 0x000000FF;
                    header.masks[3] = 0xFF000000;
                    return {};
                default:
                    return BadBmp("unsupported pixel depth of " + std::to_string(header.bits) +
                                  " bits");
            }
        case kBiRle8:
            if (header.bits != 8) {
                return unsupported();
            }
            header.pixels = BmpPixels::kRle8;
            return {};
        case kBiRle4:
            if (header.bits != 4) {
                return unsupported();
            }
            header.pixels = BmpPixels::kRle4;
            return {};
        // Only the kind is set here. The masks are still zero when this returns, and ReadBmpHeader
        // must load them before CheckMasks runs.
        case kBiBitfields:
        case kBiAlphaBitfields:
            if ((compression == kBiBitfields && os2) || (header.bits != 16 && header.bits != 32)) {
                return unsupported();
            }
            header.pixels = BmpPixels::kBitfields;
            return {};
        case kBiJpeg:
            if (!os2 || header.bits != 24) {
                return unsupported();
            }
            header.pixels = BmpPixels::kRle24;
            return {};
        default:
            return unsupported();
    }
}

// Run-length coded data has no fixed row length, so these kinds skip the stride arithmetic and may
// not run top-down.
bool IsRle(BmpPixels pixels) {
    return pixels == BmpPixels::kRle8 || pixels == BmpPixels::kRle4 || pixels == BmpPixels::kRle24;
}

// Resolution and colour profile: a damaged one is left out with a note, never a failure.
void ReadMetadata(BmpHeader& header, const std::uint8_t* info, std::uint32_t info_size,
                  const std::uint8_t* bytes, std::size_t size) {
    if (info_size >= kInfoHeaderSize) {
        const std::int32_t x = S32(info + 24);
        const std::int32_t y = S32(info + 28);
        if (x < 0 || y < 0) {
            header.notes.push_back("the BMP resolution is negative; left out");
        } else if (x > 0 && y > 0) {
            header.resolution = Resolution{Resolution::Unit::kCentimetre, x / 100.0, y / 100.0};
        }
    }
    if (info_size < kV5HeaderSize) {
        return;
    }
    const std::uint32_t colour_space = LoadLittle32(info + 56);
    if (colour_space == kProfileLinked) {
        header.notes.push_back("the BMP links to a colour profile by file name; left out");
        return;
    }
    if (colour_space != kProfileEmbedded) {
        return;
    }
    // The profile's offset counts from the start of the info header.
    const std::uint64_t at = kFileHeaderSize + std::uint64_t{LoadLittle32(info + 112)};
    const std::uint64_t length = LoadLittle32(info + 116);
    if (length == 0 || at > size || length > size - at) {
        header.notes.push_back("the BMP's embedded colour profile lies outside the file; left out");
        return;
    }
    header.icc_profile.assign(bytes + at, bytes + at + length);
}

// The info header's fields that are checked but not kept.
struct InfoFields {
    std::uint32_t planes = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t colours_used = 0;
    std::uint32_t image_size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative for rows that run top-down
};

// The fields at the places the info header's size puts them; the bit count goes into `header`.
InfoFields ReadInfoFields(const std::uint8_t* info, std::uint32_t info_size, BmpHeader& header) {
    InfoFields fields;
    if (info_size == kCoreHeaderSize) {
        fields.width = LoadLittle16(info + 4);
        fields.height = LoadLittle16(info + 6);
        fields.planes = LoadLittle16(info + 8);
        header.bits = LoadLittle16(info + 10);
    } else {
        fields.width = S32(info + 4);
        fields.height = S32(info + 8);
        fields.planes = LoadLittle16(info + 12);
        header.bits = LoadLittle16(info + 14);
        fields.compression = LoadLittle32(info + 16);
        fields.image_size = LoadLittle32(info + 20);
        fields.colours_used = LoadLittle32(info + 32);
    }
    return fields;
}

// Bit masks: inside a V2 or later header, or just after a plain 40-byte one, which
// `after_header` is then moved past. Checked when the pixels are split by them.
Status ReadMasks(const std::uint8_t* bytes, std::size_t size, const std::uint8_t* info,
                 std::uint32_t info_size, std::uint32_t compression, std::uint64_t& after_header,
                 BmpHeader& header) {
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
        const int count = compression == kBiAlphaBitfields ? 4 : 3;
        const std::uint8_t* masks = info + kInfoHeaderSize;
        if (info_size == kInfoHeaderSize) {
            if (size - after_header < 4u * count) {
                return BadBmp("file ends inside the bit masks");
            }
            masks = bytes + after_header;
            after_header += 4u * count;
        }
        for (int i = 0; i < count; ++i) {
            header.masks[i] = LoadLittle32(masks + 4 * i);
        }
        if (info_size >= 56) {
            header.masks[3] = LoadLittle32(info + 52);
        }
    }
    if (header.pixels == BmpPixels::kBitfields) {
        return CheckMasks(header.masks, header.bits);
    }
    return {};
}

// The palette of pixels of 8 bits or fewer, which starts at `after_header`.
Status ReadPalette(const std::uint8_t* bytes, std::size_t size, std::uint32_t info_size,
                   std::uint32_t colours_used, std::uint64_t after_header, BmpHeader& header) {
    if (header.bits > 8) {
        return {};
    }
    const std::uint32_t entry_size = info_size == kCoreHeaderSize ? 3 : 4;
    const std::uint64_t room = size - after_header;
    const std::uint32_t most = 1u << header.bits;
    std::uint64_t entries = colours_used;
    if (entries == 0) {
        // As many as the depth allows and fit before the pixels: OS/2 writers store fewer.
        entries = std::min<std::uint64_t>(most, (header.pixel_offset - after_header) / entry_size);
    }
    if (entries * entry_size > room) {
        return BadBmp("file ends inside the palette of " + std::to_string(entries) + " colours");
    }
    // Entries past what the depth can index are never used.
    entries = std::min<std::uint64_t>(entries, most);
    header.palette.resize(static_cast<std::size_t>(entries));
    const std::uint8_t* entry = bytes + after_header;
    for (BmpPaletteEntry& colour : header.palette) {
        colour = {entry[2], entry[1], entry[0]};
        entry += entry_size;
    }
    return {};
}

// Whether the file holds the pixel data the header describes (only the last row's padding may
// be missing), and as many bytes as it states for the pixel data and the whole file. Sets the
// stride of uncompressed rows.
Status CheckPixelData(std::size_t size, std::uint32_t image_size, std::uint32_t file_size,
                      BmpHeader& header) {
    const std::uint64_t available = size - header.pixel_offset;
    std::uint64_t slack = 0;
    if (!IsRle(header.pixels)) {
        const std::uint64_t w = static_cast<std::uint64_t>(header.width);
        header.file_stride = (header.bits * w + 31) / 32 * 4;
        const std::uint64_t last_row = (header.bits * w + 7) / 8;
        slack = header.file_stride - last_row;
        const std::uint64_t rows = static_cast<std::uint64_t>(header.height);
        if ((available < last_row || (available - last_row) / header.file_stride < rows - 1)) {
            return BadBmp("file ends inside the pixel data");
        }
    } else if (available < 2) {
        return BadBmp("file ends before the run-length coded pixels");
    }
    if (image_size > available + slack) {
        return BadBmp("the header gives " + std::to_string(image_size) +
                      " bytes of pixel data; the file holds " + std::to_string(available));
    }
    if (file_size > size + slack) {
        return BadBmp("the file is cut short: its header gives " + std::to_string(file_size) +
                      " bytes, it has " + std::to_string(size));
    }
    return {};
}

}  // namespace

Failure BadBmp(const std::string& reason) { return Failure{"cannot read BMP: " + reason}; }

Expected<BmpHeader> ReadBmpHeader(const std::uint8_t* bytes, std::size_t size,
                                  const ImageLimits& limits) {
    if (size < kFileHeaderSize + 4) {
        return BadBmp("file ends inside the header");
    }
    BmpHeader header;
    const std::uint32_t file_size = LoadLittle32(bytes + 2);
    header.pixel_offset = LoadLittle32(bytes + 10);
    const std::uint32_t info_size = LoadLittle32(bytes + kFileHeaderSize);
    if (!KnownHeaderSize(info_size)) {
        return BadBmp("unknown header size " + std::to_string(info_size));
    }
    if (info_size > size - kFileHeaderSize) {
        return BadBmp("file ends inside the header");
    }
    // Fields a shorter header leaves out read as zero.
    std::uint8_t info[kV5HeaderSize] = {};
    std::memcpy(info, bytes + kFileHeaderSize, info_size);
    const bool os2 = IsOs2Header(info_size);

    const InfoFields fields = ReadInfoFields(info, info_size, header);
    if (fields.planes != 1) {
        return BadBmp("the header gives " + std::to_string(fields.planes) +
                      " colour planes, not 1");
    }
    header.top_down = fields.height < 0;
    const std::int64_t height = fields.height < 0 ? -fields.height : fields.height;
    if (Status checked = CheckImageSize(fields.width, height, limits); !checked) {
        return checked.failure();
    }
    header.width = static_cast<std::int32_t>(fields.width);
    header.height = static_cast<std::int32_t>(height);

    if (Status kind = ReadPixelKind(header, fields.compression, os2); !kind) {
        return kind.failure();
    }
    if (header.top_down && IsRle(header.pixels)) {
        return BadBmp("a run-length coded picture cannot run top-down");
    }
    std::uint64_t after_header = kFileHeaderSize + std::uint64_t{info_size};
    if (Status masks =
            ReadMasks(bytes, size, info, info_size, fields.compression, after_header, header);
        !masks) {
        return masks.failure();
    }
    if (header.pixel_offset < after_header) {
        return BadBmp("the pixel data starts at byte " + std::to_string(header.pixel_offset) +
                      ", inside the header");
    }
    if (header.pixel_offset > size) {
        return BadBmp("file ends inside the pixel data");
    }
    if (Status palette =
            ReadPalette(bytes, size, info_size, fields.colours_used, after_header, header);
        !palette) {
        return palette.failure();
    }
    if (Status data = CheckPixelData(size, fields.image_size, file_size, header); !data) {
        return data.failure();
    }
    ReadMetadata(header, info, info_size, bytes, size);
    return header;
}

}  // namespace filterhost
