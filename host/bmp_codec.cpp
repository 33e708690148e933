/*
 * Converts between BMP files and the host's RGB images, which keep alpha in a separate plane. For
 * reading, ReadHeader turns the different header layouts into one Header; DecodeBmp checks size
 * limits, masks and data length against it, and only then creates the image and fills it row by
 * row. Channel extracts the parts of 32-bit pixels, while 24-bit rows go through SwapRedBlue in
 * both directions. For writing, EncodeBmp builds the whole header in a buffer, then streams one
 * padded row at a time, bottom row first. Failures travel back as values with a readable reason.
 */
#include "bmp_codec.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace filterhost {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;  // OS/2 BITMAPCOREHEADER
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV4HeaderSize = 108;   // BITMAPV4HEADER
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
constexpr std::uint32_t kSrgbColourSpace = 0x73524742;  // 'sRGB'
constexpr std::uint32_t kPixelsPerMetre = 2835;         // 72 dpi

Failure Bad(const std::string& reason) { return Failure{"cannot read BMP: " + reason}; }

// BMP fields are little-endian and may sit at unaligned offsets, so they are put together byte by
// byte. The caller must have checked that the bytes exist.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte becomes unsigned before its shift; p[3] as a signed int shifted by 24 could run into
// the sign bit.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Takes the same 32 bits as two's complement, so FF FF FF FF reads as -1. Top-down files are
// recognised by such a negative height.
std::int32_t S32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// One colour channel of a BI_BITFIELDS pixel, scaled to 8 bits.
class Channel {
  public:
    // Works out shift, width and largest value once per mask, so that Read has little to do per
    // pixel. For 0x0000FF00 the shift is 8, the width 8 and the maximum 255.
    static Expected<Channel> FromMask(std::uint32_t mask) {
        Channel channel;
        // countr_zero gives 32 for 0, and shifting a 32-bit value by 32 is undefined, so an empty
        // mask has to leave here.
        if (mask == 0) {
            return channel;  // the channel is absent and reads as 0
        }
        channel.shift_ = std::countr_zero(mask);
        const std::uint32_t bits = mask >> channel.shift_;
        // Adding 1 to an unbroken run of ones carries past it and leaves no common bit: 7 & 8 is
        // 0. A gap leaves one: 5 & 6 is 4. A full 32-bit mask wraps to 0 and passes.
        if ((bits & (bits + 1)) != 0) {
            return Bad("bit mask " + Hex(mask) + " is not contiguous");
        }
        channel.mask_ = mask;
        channel.width_ = std::popcount(mask);
        channel.max_ = bits;
        return channel;
    }

    bool present() const { return mask_ != 0; }

    std::uint8_t Read(std::uint32_t pixel) const {
        if (mask_ == 0) {
            return 0;
        }
        const std::uint32_t value = (pixel & mask_) >> shift_;
        // Wide channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
        if (width_ >= 8) {
            return static_cast<std::uint8_t>(value >> (width_ - 8));
        }
        // Adding half of max_ rounds to the nearest value: 5-bit 16 gives (4080 + 15) / 31 = 132.
        // max_ is at least 1 here because the mask is not 0.
        return static_cast<std::uint8_t>((value * 255 + max_ / 2) / max_);
    }

  private:
    std::uint32_t mask_ = 0;
    int shift_ = 0;
    int width_ = 0;
    std::uint32_t max_ = 0;
};

// The header fields that DecodeBmp needs, in one form for every header layout. Offsets count from
// the start of the file, and palette_offset is set only for 8-bit pixels.
struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;  // always positive here; top_down says which way rows run
    bool top_down = false;
    std::uint32_t bits = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t masks[4] = {};  // red, green, blue, alpha
    std::uint32_t palette_offset = 0;
    std::uint32_t palette_entries = 0;
    std::uint32_t palette_entry_size = 4;
    std::uint32_t pixel_offset = 0;
};

Expected<Header> ReadHeader(const std::uint8_t* bytes, std::size_t size) {
    // The 4 extra bytes are the info header's own size field, which must be readable before the
    // layout is known.
    if (size < kFileHeaderSize + 4) {
        return Bad("file ends inside the header");
    }
    Header header;
    header.pixel_offset = U32(bytes + 10);
    const std::uint32_t info_size = U32(bytes + kFileHeaderSize);
    // Only the 12-byte layout may be shorter than 40 bytes, because the code for the others reads
    // fields up to byte 35 of the info header.
    if (info_size != kCoreHeaderSize && info_size < kInfoHeaderSize) {
        return Bad("unknown header size " + std::to_string(info_size));
    }
    // The subtraction cannot wrap, as size is at least 18 by now.
    if (info_size > size - kFileHeaderSize) {
        return Bad("file ends inside the header");
    }
    const std::uint8_t* info = bytes + kFileHeaderSize;
    std::uint64_t after_header = kFileHeaderSize + std::uint64_t{info_size};
    if (info_size == kCoreHeaderSize) {
        // These two fields are unsigned and 16 bits wide, so such a picture is at most 65535
        // pixels a side and top_down stays false.
        header.width = U16(info + 4);
        header.height = U16(info + 6);
        header.bits = U16(info + 10);
        // Palette entries after this header are blue, green, red with no fourth byte; a step of 4
        // would read wrong colours from index 1 on.
        header.palette_entry_size = 3;
    } else {
        header.width = S32(info + 4);
        // Held in 64 bits so that even -2147483648 can be negated without overflow.
        const std::int64_t height = S32(info + 8);
        header.top_down = height < 0;
        header.height = height < 0 ? -height : height;
        header.bits = U16(info + 14);
        header.compression = U32(info + 16);
        header.palette_entries = U32(info + 32);
    }

    // After this switch the depth is 8, 24 or 32, which the switch in DecodeBmp relies on, and
    // 32-bit pixels have their masks whichever way the file described them.
    switch (header.bits) {
        case 8:
        case 24:
            if (header.compression != kBiRgb) {
                return Bad("unsupported compression " + std::to_string(header.compression) +
                           " for " + std::to_string(header.bits) + "-bit pixels");
            }
            break;
        case 32:
            // Plain 32-bit pixels get fixed masks, so they share one path with masked files. The
            // fourth byte counts as possible alpha until DecodeBmp has seen all the pixels.
            if (header.compression == kBiRgb) {
                header.masks[0] = 0x00FF0000;
                header.masks[1] = 0x0000FF00;
                header.masks[2] = 0x000000FF;
                header.masks[3] = 0xFF000000;
            } else if (header.compression == kBiBitfields ||
                       header.compression == kBiAlphaBitfields) {
                // The masks are part of a V2 or later header, or follow a plain 40-byte one.
                const int count = header.compression == kBiAlphaBitfields ? 4 : 3;
                // The masks start 40 bytes into the info header's position in both layouts, inside
                // a longer header or right behind a 40-byte one.
                const std::uint8_t* masks = info + kInfoHeaderSize;
                if (info_size == kInfoHeaderSize) {
                    // after_header is at most size here, so the subtraction cannot wrap. Three
                    // masks need 12 bytes, four need 16.
                    if (size - after_header < 4u * count) {
                        return Bad("file ends inside the bit masks");
                    }
                    after_header += 4u * count;
                } else if (info_size < kInfoHeaderSize + 4u * count) {
                    return Bad("header of " + std::to_string(info_size) +
                               " bytes has no room for its bit masks");
                }
                for (int i = 0; i < count; ++i) {
                    header.masks[i] = U32(masks + 4 * i);
                }
                // Headers of 56 bytes or more have an alpha mask field even when the compression
                // value stands for only three masks; without this read that alpha would be lost.
                if (info_size >= kInfoHeaderSize + 16) {
                    header.masks[3] = U32(masks + 12);
                }
            } else {
                return Bad("unsupported compression " + std::to_string(header.compression) +
                           " for 32-bit pixels");
            }
            break;
        default:
            return Bad("unsupported pixel depth of " + std::to_string(header.bits) + " bits");
    }

    if (header.bits == 8) {
        // A count of 0 means the full palette for the depth.
        if (header.palette_entries == 0) {
            header.palette_entries = 256;
        }
        if (header.palette_entries > 256) {
            return Bad("palette of " + std::to_string(header.palette_entries) +
                       " colours for 8-bit pixels");
        }
        header.palette_offset = static_cast<std::uint32_t>(after_header);
        // The whole palette must be present, 1024 bytes for 256 entries of 4, so that DecodeBmp
        // needs to compare an index only with palette_entries.
        if (std::uint64_t{header.palette_entries} * header.palette_entry_size >
            size - after_header) {
            return Bad("file ends inside the palette");
        }
    }
    return header;
}

// BMP pixels are B, G, R; the host keeps R, G, B. The same swap serves both ways.
void SwapRedBlue(const std::uint8_t* from, std::int32_t width, std::uint8_t* to) {
    for (std::int32_t x = 0; x < width; ++x, from += 3, to += 3) {
        // The rows must not overlap: to[0] is written before from[0] is read, so swapping in place
        // would lose a colour.
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}

}  // namespace

// The size test comes first, so an empty or one-byte buffer gives false without a read past its
// end.
bool LooksLikeBmp(const std::uint8_t* bytes, std::size_t size) {
    return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

Expected<DecodedPicture> DecodeBmp(const std::uint8_t* bytes, std::size_t size,
                                         const ImageLimits& limits) {
    Expected<Header> parsed = ReadHeader(bytes, size);
    if (!parsed) {
        return parsed.failure();
    }
    const Header& header = *parsed;
    if (Status checked = CheckImageSize(header.width, header.height, limits); !checked) {
        return checked.failure();
    }

    Channel channels[4];
    // Other depths use no masks, and their channels stay absent.
    if (header.bits == 32) {
        for (int i = 0; i < 4; ++i) {
            Expected<Channel> channel = Channel::FromMask(header.masks[i]);
            if (!channel) {
                return channel.failure();
            }
            channels[i] = *channel;
        }
    }

    // All the pixel rows must be there before anything is allocated for them; only the last
    // row's padding may be missing, as some writers leave it out.
    const std::uint64_t width = static_cast<std::uint64_t>(header.width);
    const std::uint64_t rows = static_cast<std::uint64_t>(header.height);
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, so the stride is
    // 16 while last_row is 15.
    const std::uint64_t file_stride = (header.bits * width + 31) / 32 * 4;
    const std::uint64_t last_row = (header.bits * width + 7) / 8;
    // The order matters: each subtraction is covered by the test before it. With 3 rows of 5
    // 24-bit pixels, at least 2 * 16 + 15 = 47 bytes must follow pixel_offset. Dividing by the
    // stride avoids a product that could overflow.
    if (header.pixel_offset > size || size - header.pixel_offset < last_row ||
        (size - header.pixel_offset - last_row) / file_stride < rows - 1) {
        return Bad("file ends inside the pixel data");
    }

    // Decided from the mask alone, as the plane must exist before the pixels are read; it is
    // dropped again if every alpha value turns out to be 0.
    const bool maybe_alpha = header.bits == 32 && channels[3].present();
    Expected<Image> created =
        Image::Create(static_cast<std::int32_t>(header.width),
                      static_cast<std::int32_t>(header.height), maybe_alpha, limits);
    if (!created) {
        return created.failure();
    }
    Image& image = *created;
    const std::int32_t w = image.width();
    const std::int32_t h = image.height();
    const std::uint8_t* palette = bytes + header.palette_offset;
    bool any_alpha = false;

    for (std::int32_t y = 0; y < h; ++y) {
        // Image rows run from the top, file rows usually from the bottom: in a bottom-up picture
        // of 3 rows, y = 0 comes from file row 2.
        const std::int32_t file_row = header.top_down ? y : h - 1 - y;
        const std::uint8_t* from =
            bytes + header.pixel_offset + file_stride * static_cast<std::uint64_t>(file_row);
        std::uint8_t* to = image.Row(y);
        switch (header.bits) {
            case 24:
                SwapRedBlue(from, w, to);
                break;
            case 8:
                for (std::int32_t x = 0; x < w; ++x, to += 3) {
                    const std::uint32_t index = from[x];
                    // A byte can hold up to 255 while the palette may be shorter; without this
                    // test the entry would be read from beyond the palette that ReadHeader
                    // measured.
                    if (index >= header.palette_entries) {
                        return Bad("colour index " + std::to_string(index) + " is beyond the " +
                                   std::to_string(header.palette_entries) + "-colour palette");
                    }
                    const std::uint8_t* entry = palette + index * header.palette_entry_size;
                    to[0] = entry[2];
                    to[1] = entry[1];
                    to[2] = entry[0];
                }
                break;
            case 32: {
                std::uint8_t* alpha = maybe_alpha ? image.AlphaRow(y) : nullptr;
                for (std::int32_t x = 0; x < w; ++x, to += 3, from += 4) {
                    const std::uint32_t pixel = U32(from);
                    to[0] = channels[0].Read(pixel);
                    to[1] = channels[1].Read(pixel);
                    to[2] = channels[2].Read(pixel);
                    if (alpha != nullptr) {
                        alpha[x] = channels[3].Read(pixel);
                        // A single non-zero value anywhere keeps the plane for the whole picture.
                        any_alpha |= alpha[x] != 0;
                    }
                }
                break;
            }
        }
    }
    // Many writers leave the fourth byte of 32-bit pixels unused and zero; such a picture is
    // opaque, not invisible.
    if (maybe_alpha && !any_alpha) {
        image.DropAlpha();
    }
    return DecodedPicture{std::move(image), {}, {}};
}

// Writes at the current position of out and leaves it open. After a failed write, part of the file
// may already be there.
Status EncodeBmp(const Image& image, const Metadata& metadata, std::FILE* out) {
    (void)metadata;
    const bool alpha = image.has_alpha();
    const std::uint32_t info_size = alpha ? kV4HeaderSize : kInfoHeaderSize;
    const std::uint64_t width = static_cast<std::uint64_t>(image.width());
    const std::uint64_t stride = alpha ? 4 * width : PixelBuffer24Stride(width);
    const std::uint64_t data_size = stride * static_cast<std::uint64_t>(image.height());
    // Summed in 64 bits because the file's own size field has only 32: a 40000 x 40000 picture
    // without alpha needs about 4.8 billion bytes and is refused.
    const std::uint64_t file_size = kFileHeaderSize + info_size + data_size;
    if (file_size > 0xFFFFFFFFu) {
        return Failure{"cannot write BMP: a " + std::to_string(image.width()) + " x " +
                       std::to_string(image.height()) +
                       " image does not fit in a BMP file (4 GiB at most)"};
    }

    // Zero-filled, so fields not set below are 0.
    std::vector<std::uint8_t> head(kFileHeaderSize + info_size, 0);
    auto put16 = [&](std::size_t at, std::uint32_t value) {
        head[at] = static_cast<std::uint8_t>(value);
        head[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            head[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    head[0] = 'B';
    head[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file_size));
    // Pixels start right behind the headers, at 54 without alpha and at 122 with it.
    put32(10, kFileHeaderSize + info_size);
    const std::size_t info = kFileHeaderSize;  // the info header's offsets follow
    put32(info + 0, info_size);
    put32(info + 4, static_cast<std::uint32_t>(image.width()));
    put32(info + 8, static_cast<std::uint32_t>(image.height()));  // positive: bottom-up
    put16(info + 12, 1);
    put16(info + 14, alpha ? 32 : 24);
    put32(info + 16, alpha ? kBiBitfields : kBiRgb);
    put32(info + 20, static_cast<std::uint32_t>(data_size));
    put32(info + 24, kPixelsPerMetre);
    put32(info + 28, kPixelsPerMetre);
    if (alpha) {
        // These masks must agree with the bytes written per pixel below: blue comes first, so it
        // is the lowest byte of the little-endian value.
        put32(info + 40, 0x00FF0000);
        put32(info + 44, 0x0000FF00);
        put32(info + 48, 0x000000FF);
        put32(info + 52, 0xFF000000);
        put32(info + 56, kSrgbColourSpace);
    }

    // One buffer serves every row. The copying below never reaches the padding at its end, which
    // therefore stays 0.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    // Testing ok here ends the loop at the first short write, so no later write can replace the
    // errno that the message reports.
    for (std::int32_t y = image.height() - 1; ok && y >= 0; --y) {
        const std::uint8_t* from = image.Row(y);
        std::uint8_t* to = row.data();
        if (alpha) {
            const std::uint8_t* a = image.AlphaRow(y);
            for (std::int32_t x = 0; x < image.width(); ++x, from += 3, to += 4) {
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = a[x];
            }
        } else {
            SwapRedBlue(from, image.width(), to);
        }
        // Writes the full stride, padding included, since readers find each row by multiples of
        // it.
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    if (!ok) {
        return Failure{"cannot write BMP: " + std::string(std::strerror(errno))};
    }
    return {};
}

}  // namespace filterhost
