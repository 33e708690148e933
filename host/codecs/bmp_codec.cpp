/*
 * Turns the bytes of a BMP file into an RGB image with an optional alpha plane, and writes such an
 * image back as a BMP. Decoding starts with ReadBmpHeader, whose checks on offsets, masks and row
 * lengths the pixel loops rely on instead of repeating them. DecodeBmp then creates the image,
 * with an alpha plane wherever transparency is possible, and hands it to DecodeRows or, for
 * run-length coded data, DecodeRle; the plane is dropped again if it turns out not to be needed.
 * EncodeBmp works out the whole layout first, builds all the headers in one buffer, then writes
 * that buffer, the rows from the bottom up, and the colour profile.
 */
#include "codecs/bmp_codec.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/bmp_header.h"
#include "codecs/bmp_rle.h"
#include "support/byte_order.h"

namespace filterhost {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV5HeaderSize = 124;   // BITMAPV5HEADER
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kSrgbColourSpace = 0x73524742;  // 'sRGB'
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint32_t kIntentImages = 4;              // LCS_GM_IMAGES: perceptual

// One channel of a bit-mask pixel, scaled to 8 bits: fewer bits spread over 0 to 255 (5-bit
// 31 is 255, not 248), more bits keep their top 8.
class Channel {
  public:
    // The mask must be one unbroken run of bits, which the header reader has checked. For 0x7C00
    // the shift is 10, the width 5 and the maximum 31. An empty mask is skipped because its 32
    // trailing zeros would make the shift undefined.
    explicit Channel(std::uint32_t mask) : mask_(mask) {
        if (mask != 0) {
            shift_ = std::countr_zero(mask);
            width_ = std::popcount(mask);
            max_ = mask >> shift_;
        }
    }

    bool present() const { return mask_ != 0; }

    std::uint8_t Read(std::uint32_t pixel) const {
        if (mask_ == 0) {
            return 0;
        }
        const std::uint32_t value = (pixel & mask_) >> shift_;
        if (width_ >= 8) {
            // A 10-bit 1023 becomes 1023 >> 2 = 255.
            return static_cast<std::uint8_t>(value >> (width_ - 8));
        }
        // Half the maximum is added so the division rounds to nearest: a 5-bit 16 gives (4080 +
        // 15) / 31 = 132.
        return static_cast<std::uint8_t>((value * 255 + max_ / 2) / max_);
    }

  private:
    std::uint32_t mask_ = 0;
    int shift_ = 0;
    int width_ = 0;
    // The channel's largest value after shifting; not zero whenever the mask is not, so Read can
    // divide by it.
    std::uint32_t max_ = 0;
};

Failure IndexBeyondPalette(std::uint32_t index, std::size_t entries) {
    return BadBmp("colour index " + std::to_string(index) + " is beyond the " +
                  std::to_string(entries) + "-colour palette");
}

void PutColour(const BmpPaletteEntry& colour, std::uint8_t* to) {
    to[0] = colour.red;
    to[1] = colour.green;
    to[2] = colour.blue;
}

// BMP pixels are B, G, R; the host keeps R, G, B. The same swap serves both ways.
void SwapRedBlue(const std::uint8_t* from, std::int32_t width, std::uint8_t* to) {
    // The two rows must be different buffers: in place, the first assignment would overwrite the
    // sample the third still has to read.
    for (std::int32_t x = 0; x < width; ++x, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}

// Uncompressed rows of every depth. Fills alpha when the image has a plane for it and tells
// whether any pixel set it.
Expected<bool> DecodeRows(const BmpHeader& header, const std::uint8_t* bytes, Image& image) {
    const Channel channels[4] = {Channel(header.masks[0]), Channel(header.masks[1]),
                                 Channel(header.masks[2]), Channel(header.masks[3])};
    const std::int32_t w = image.width();
    const std::int32_t h = image.height();
    const std::size_t entries = header.palette.size();
    bool any_alpha = false;
    for (std::int32_t y = 0; y < h; ++y) {
        // Image rows count from the top, while a bottom-up file stores the last one first: with 3
        // rows, image row 0 comes from file row 2.
        const std::int32_t file_row = header.top_down ? y : h - 1 - y;
        // The offset is computed in 64 bits. Only the pixels of a row are read, not its padding,
        // since the header check lets the last row's padding be missing.
        const std::uint8_t* from =
            bytes + header.pixel_offset + header.file_stride * static_cast<std::uint64_t>(file_row);
        std::uint8_t* to = image.Row(y);
        switch (header.pixels) {
            case BmpPixels::kBgr24:
                SwapRedBlue(from, w, to);
                break;
            case BmpPixels::kPalette: {
                // Indices fill each byte from its top bit down.
                const std::uint32_t bits = header.bits;
                const std::uint32_t mask = (1u << bits) - 1;
                for (std::int32_t x = 0; x < w; ++x, to += 3) {
                    const std::uint64_t bit = std::uint64_t{bits} * static_cast<std::uint64_t>(x);
                    // With 4-bit pixels, x = 3 starts at bit 12: byte 1, shifted by 8 - 4 - 4 = 0,
                    // so the low half. With 1-bit pixels, x = 0 is shifted by 7.
                    const std::uint32_t index = (from[bit / 8] >> (8 - bits - bit % 8)) & mask;
                    // A palette may hold fewer colours than the depth can index, so an index that
                    // fits its bits can still have no entry. One such pixel fails the whole
                    // picture.
                    if (index >= entries) {
                        return IndexBeyondPalette(index, entries);
                    }
                    PutColour(header.palette[index], to);
                }
                break;
            }
            case BmpPixels::kBitfields: {
                std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(y) : nullptr;
                // Either 2 or 4 bytes: the header reader accepts bit masks for 16-bit and 32-bit
                // pixels only.
                const std::size_t step = header.bits / 8;
                for (std::int32_t x = 0; x < w; ++x, to += 3, from += step) {
                    const std::uint32_t pixel = step == 2 ? LoadLittle16(from) : LoadLittle32(from);
                    to[0] = channels[0].Read(pixel);
                    to[1] = channels[1].Read(pixel);
                    to[2] = channels[2].Read(pixel);
                    if (alpha != nullptr) {
                        alpha[x] = channels[3].Read(pixel);
                        any_alpha |= alpha[x] != 0;
                    }
                }
                break;
            }
            case BmpPixels::kRle8:
            case BmpPixels::kRle4:
            case BmpPixels::kRle24:
                break;  // not rows; see DecodeRle
        }
    }
    return any_alpha;
}

// Run-length coded data into an image with an alpha plane. Pixels the data never sets keep
// the first palette colour (black for RLE24) and are transparent, as browsers show them.
Status DecodeRle(const BmpHeader& header, const std::uint8_t* bytes, std::size_t size,
                 Image& image) {
    const std::int32_t w = image.width();
    const std::int32_t h = image.height();
    const BmpPaletteEntry background =
        header.palette.empty() ? BmpPaletteEntry{} : header.palette.front();
    // The background has to be laid down before expansion, because the sink is called only for
    // pixels the data sets. The caller must have created the image with an alpha plane.
    for (std::int32_t y = 0; y < h; ++y) {
        std::uint8_t* to = image.Row(y);
        for (std::int32_t x = 0; x < w; ++x, to += 3) {
            PutColour(background, to);
        }
        std::memset(image.AlphaRow(y), 0, static_cast<std::size_t>(w));
    }

    const int bits = header.pixels == BmpPixels::kRle8   ? 8
                     : header.pixels == BmpPixels::kRle4 ? 4
                                                         : 24;
    const std::size_t entries = header.palette.size();
    // The sink returns nothing and so cannot stop the expansion; it keeps the first bad index,
    // which is reported once the expansion is over.
    std::optional<std::uint32_t> bad_index;
    std::uint64_t set = 0;
    const RlePixelSink sink = [&](std::int32_t x, std::int32_t row, std::uint32_t value) {
        // Coded rows count from the bottom. No top-down case is needed, as the header reader
        // refuses run-length coded pictures of that kind.
        const std::int32_t y = h - 1 - row;
        std::uint8_t* to = image.Row(y) + 3 * static_cast<std::size_t>(x);
        if (bits == 24) {
            to[0] = static_cast<std::uint8_t>(value >> 16);
            to[1] = static_cast<std::uint8_t>(value >> 8);
            to[2] = static_cast<std::uint8_t>(value);
        } else if (value < entries) {
            PutColour(header.palette[value], to);
        } else if (!bad_index) {
            bad_index = value;
        }
        image.AlphaRow(y)[x] = 255;
        ++set;
    };
    // The subtraction cannot wrap: a pixel offset past the end of the file was refused with the
    // header. A failure here is reported ahead of any bad index.
    if (Status expanded =
            ExpandBmpRle(bytes + header.pixel_offset, size - header.pixel_offset, bits, w, h, sink);
        !expanded) {
        return expanded;
    }
    if (bad_index) {
        return IndexBeyondPalette(*bad_index, entries);
    }
    // Moves only go right and up, so no pixel is set twice.
    if (set == static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h)) {
        // A 4 x 2 picture needs all 8 pixels set to become opaque; with 7 it keeps its alpha
        // plane.
        image.DropAlpha();
    }
    return {};
}

bool AllGrey(const std::vector<BmpPaletteEntry>& palette) {
    // An empty palette does not count as grey, though all_of alone would say it does.
    return !palette.empty() &&
           std::all_of(palette.begin(), palette.end(), [](const BmpPaletteEntry& colour) {
               return colour.red == colour.green && colour.green == colour.blue;
           });
}

// Pixels per metre for a BMP header; 0 (unknown) for no resolution or one past the field.
std::uint32_t PixelsPerMetre(std::optional<double> per_metre) {
    // Written as a negated comparison so that NaN is turned away too. From 0.5 up, rounding gives
    // at least 1, so 0 is left to mean unknown; the upper bound is the largest signed 32-bit
    // value, as the reader takes the field as signed.
    if (!per_metre || !(*per_metre >= 0.5) || *per_metre > 2147483647.0) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::lround(*per_metre));
}

}  // namespace

Expected<DecodedPicture> DecodeBmp(const std::uint8_t* bytes, std::size_t size,
                                   const ImageLimits& limits) {
    Expected<BmpHeader> parsed = ReadBmpHeader(bytes, size, limits);
    if (!parsed) {
        return parsed.failure();
    }
    BmpHeader& header = *parsed;
    const bool rle = header.pixels == BmpPixels::kRle8 || header.pixels == BmpPixels::kRle4 ||
                     header.pixels == BmpPixels::kRle24;
    // Only a possibility at this point: the plane has to exist before the pixels are read, and the
    // pixels decide whether it stays.
    const bool maybe_alpha =
        rle || (header.pixels == BmpPixels::kBitfields && header.masks[3] != 0);
    Expected<Image> created = Image::Create(header.width, header.height, maybe_alpha, limits);
    if (!created) {
        return created.failure();
    }
    Image& image = *created;
    if (rle) {
        if (Status decoded = DecodeRle(header, bytes, size, image); !decoded) {
            return decoded.failure();
        }
    } else {
        Expected<bool> any_alpha = DecodeRows(header, bytes, image);
        if (!any_alpha) {
            return any_alpha.failure();
        }
        // Many writers leave the fourth byte of 32-bit pixels unused and zero; such a picture
        // is opaque, not invisible.
        if (maybe_alpha && !*any_alpha) {
            image.DropAlpha();
        }
    }
    // The palette decides, not the pixels: one coloured entry keeps the picture from being marked
    // grey even if no pixel uses it.
    if (header.pixels != BmpPixels::kRle24 && header.bits <= 8 && AllGrey(header.palette)) {
        image.set_grey(true);
    }

    // The image is moved out here, so its alpha and grey flag must be settled before this line.
    DecodedPicture picture{std::move(image), {}, std::move(header.notes)};
    picture.metadata.resolution = header.resolution;
    picture.metadata.icc_profile = std::move(header.icc_profile);
    return picture;
}

Status EncodeBmp(const Image& image, const Metadata& metadata, std::FILE* out) {
    const bool alpha = image.has_alpha();
    // Alpha takes precedence: a grey image with alpha is written as 32-bit colour.
    const bool grey = !alpha && image.is_grey();
    const std::vector<std::uint8_t>& profile = metadata.icc_profile;
    // Alpha and a profile need a V5 header. A V4 header has the alpha mask too, but Windows'
    // own BMP codec ignores alpha in every 32-bit file except a V5 one.
    const std::uint32_t info_size = !profile.empty() || alpha ? kV5HeaderSize : kInfoHeaderSize;
    const std::uint32_t bits = alpha ? 32 : grey ? 8 : 24;
    const std::uint32_t palette_size = grey ? 256 * 4 : 0;
    const std::uint64_t width = static_cast<std::uint64_t>(image.width());
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits take 15 bytes and get a stride of
    // (120 + 31) / 32 * 4 = 16.
    const std::uint64_t stride = (bits * width + 31) / 32 * 4;
    const std::uint64_t data_size = stride * static_cast<std::uint64_t>(image.height());
    // This gives 54 for a plain 24-bit file, 1078 for a grey one with its 1024-byte palette and
    // 138 for one with alpha.
    const std::uint64_t pixel_offset = kFileHeaderSize + info_size + palette_size;
    const std::uint64_t profile_offset = pixel_offset + data_size;  // profiles go last
    const std::uint64_t file_size = profile_offset + profile.size();
    // The file size is the largest of these sums, so once it fits a 32-bit field the narrowing
    // casts below lose nothing. Nothing has been written yet when this fails.
    if (file_size > 0xFFFFFFFFu) {
        return Failure{"cannot write BMP: a " + std::to_string(image.width()) + " x " +
                       std::to_string(image.height()) +
                       " image does not fit in a BMP file (4 GiB at most)"};
    }

    // Zero-filled, so every field not set below, and the fourth byte of each palette entry, is
    // written as 0.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(pixel_offset), 0);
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
    put32(10, static_cast<std::uint32_t>(pixel_offset));
    const std::size_t info = kFileHeaderSize;  // the info header's offsets follow
    put32(info + 0, info_size);
    put32(info + 4, static_cast<std::uint32_t>(image.width()));
    put32(info + 8, static_cast<std::uint32_t>(image.height()));  // positive: bottom-up
    put16(info + 12, 1);
    put16(info + 14, bits);
    // A profile alone brings the longer header but leaves the pixels plain; only alpha needs the
    // masks.
    put32(info + 16, alpha ? kBiBitfields : kBiRgb);
    put32(info + 20, static_cast<std::uint32_t>(data_size));
    if (metadata.resolution) {
        const std::uint32_t x = PixelsPerMetre(metadata.resolution->XPerMetre());
        const std::uint32_t y = PixelsPerMetre(metadata.resolution->YPerMetre());
        // Both or neither: the reader also ignores a resolution with one side at 0.
        if (x != 0 && y != 0) {
            put32(info + 24, x);
            put32(info + 28, y);
        }
    }
    put32(info + 32, grey ? 256 : 0);
    if (info_size > kInfoHeaderSize) {
        if (alpha) {
            // These match the B, G, R, A byte order of the rows below, read as a little-endian
            // 32-bit pixel.
            put32(info + 40, 0x00FF0000);
            put32(info + 44, 0x0000FF00);
            put32(info + 48, 0x000000FF);
            put32(info + 52, 0xFF000000);
        }
        put32(info + 56, profile.empty() ? kSrgbColourSpace : kProfileEmbedded);
    }
    if (info_size == kV5HeaderSize) {
        put32(info + 108, kIntentImages);
        if (!profile.empty()) {
            // The offset counts from the info header, and the reader adds the 14 bytes back: a 5 x
            // 3 picture of 24 bits has its profile at 138 + 48 = 186, stored as 172.
            put32(info + 112, static_cast<std::uint32_t>(profile_offset - kFileHeaderSize));
            put32(info + 116, static_cast<std::uint32_t>(profile.size()));
        }
    }
    // Entry i is grey level i, so a grey sample can be written unchanged as its own index.
    for (std::uint32_t i = 0; grey && i < 256; ++i) {
        const std::size_t at = kFileHeaderSize + info_size + 4 * i;
        head[at] = head[at + 1] = head[at + 2] = static_cast<std::uint8_t>(i);
    }

    // One buffer serves every row. The loops write only the pixels, so the padding at its end
    // keeps these zeros.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    // Bottom row first, to agree with the positive height; the first failed write ends the loop.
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
        } else if (grey) {
            for (std::int32_t x = 0; x < image.width(); ++x, from += 3) {
                // One sample stands for all three, which holds only while an image marked grey has
                // equal red, green and blue.
                to[x] = from[0];
            }
        } else {
            SwapRedBlue(from, image.width(), to);
        }
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    if (ok && !profile.empty()) {
        ok = std::fwrite(profile.data(), 1, profile.size(), out) == profile.size();
    }
    // Every write comes through this check. The stream is neither flushed nor closed here, so an
    // error that shows up only then is the caller's to notice.
    if (!ok) {
        return Failure{"cannot write BMP: " + std::string(std::strerror(errno))};
    }
    return {};
}

}  // namespace filterhost
