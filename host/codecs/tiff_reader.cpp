#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codecs/tiff_codec.h"
#include "codecs/tiff_common.h"
#if FILTERHOST_WITH_EXIF
#include "metadata/exif_block.h"
#else
#include "metadata/tiff_exif.h"
#endif
#include "metadata/photoshop_resources.h"
#include "metadata/tiff_directory.h"
#include "pixels/cmyk_to_rgb.h"

namespace filterhost {

namespace {

Failure ReadFailure(const std::string& why) { return Failure{"cannot read TIFF: " + why}; }

// Whether the header points the first directory past the file's end: how a TIFF cut short
// usually shows, since writers tend to put the directory after the pixels.
bool DirectoryPastTheEnd(const std::uint8_t* bytes, std::size_t size) {
    if (size < 8) {
        return true;
    }
    const bool little = bytes[0] == 'I';
    const bool big_tiff = bytes[little ? 2 : 3] == 43;
    const std::size_t offset_size = big_tiff ? 8 : 4;
    const std::size_t offset_at = big_tiff ? 8 : 4;
    if (size < offset_at + offset_size) {
        return true;
    }
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < offset_size; ++i) {
        const std::size_t at = offset_at + (little ? offset_size - 1 - i : i);
        offset = (offset << 8) | bytes[at];
    }
    const std::uint64_t count_size = big_tiff ? 8 : 2;  // the directory's entry count
    return offset > size || size - offset < count_size;
}

// Whether the first directory has an entry for `tag`, whatever libtiff made of its value;
// tells a tag libtiff dropped (its bytes past the end of a file cut short) from one never there.
bool FirstDirectoryHas(const std::uint8_t* bytes, std::size_t size, std::uint16_t tag) {
    if (DirectoryPastTheEnd(bytes, size)) {
        return false;
    }
    const bool little = bytes[0] == 'I';
    const bool big_tiff = bytes[little ? 2 : 3] == 43;
    const auto read = [&](std::uint64_t at, std::size_t length) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < length; ++i) {
            value = (value << 8) | bytes[at + (little ? length - 1 - i : i)];
        }
        return value;
    };
    const std::size_t count_size = big_tiff ? 8 : 2;
    const std::size_t entry_size = big_tiff ? 20 : 12;
    const std::uint64_t directory = read(big_tiff ? 8 : 4, big_tiff ? 8 : 4);
    const std::uint64_t entries = read(directory, count_size);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t at = directory + count_size + i * entry_size;
        if (at > size || size - at < 2) {
            return false;
        }
        if (read(at, 2) == tag) {
            return true;
        }
    }
    return false;
}

Failure LibtiffFailure(const TiffMessages& messages, const char* otherwise) {
    return ReadFailure(messages.error.empty() ? otherwise : messages.error);
}

// How the first page's samples are laid out and what they mean.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    int colours = 1;        // 1 (grey or palette index), 3 (RGB) or 4 (CMYK)
    int alpha_sample = -1;  // which sample is alpha, if any
    bool premultiplied = false;
    bool separate = false;  // one plane per sample
    // 32-bit floating-point samples, 0 to 1, which are read as 16-bit ones.
    bool floating = false;
    // Palette entries, already 8-bit.
    std::vector<std::uint8_t> palette;

    // The bits of a sample as read: floating-point samples become 16-bit.
    int ValueBits() const { return floating ? 16 : bits; }
    std::uint32_t Max() const { return (std::uint32_t{1} << ValueBits()) - 1; }
    // Whether the picture keeps 16 bits: not palette indices, whose colours are 8-bit, nor CMYK,
    // which its conversion turns into 8-bit RGB.
    bool Keeps16Bits() const {
        return ValueBits() == 16 && photometric != PHOTOMETRIC_PALETTE && colours != 4;
    }
    int Planes() const { return separate ? samples : 1; }
    // Bytes in one row of one plane.
    std::uint64_t PlaneRowBytes(std::uint64_t columns) const {
        return (columns * (separate ? 1 : samples) * bits + 7) / 8;
    }
};

// 16-bit values to the nearest 8-bit one.
constexpr std::uint8_t To8(std::uint32_t value, int bits) {
    if (bits == 8) {
        return static_cast<std::uint8_t>(value);
    }
    const std::uint32_t max = (std::uint32_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// A floating-point sample to 16 bits: 0 to 1 onto 0 to 65535, rounded, with values outside
// (and NaN) clamped.
std::uint32_t FloatTo16(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 1.0f) {
        return 65535;
    }
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(value) * 65535.0));
}

std::uint32_t SampleAt(const std::uint8_t* row, std::size_t index, int bits) {
    switch (bits) {
        case 8:
            return row[index];
        case 16: {
            std::uint16_t value;  // libtiff gives samples in the machine's byte order
            std::memcpy(&value, row + 2 * index, 2);
            return value;
        }
        case 32: {  // floating point, the only 32-bit samples ReadLayout lets through
            float value;
            std::memcpy(&value, row + 4 * index, 4);
            return FloatTo16(value);
        }
        default: {
            const std::size_t bit = index * static_cast<std::size_t>(bits);
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            return (row[bit / 8] >> shift) & ((1u << bits) - 1);
        }
    }
}

// Which extra sample, if any, is alpha, and whether the colours are multiplied by it.
void ReadAlphaSample(TIFF* tif, Layout& layout) {
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
    if (layout.samples > layout.colours) {
        const std::uint16_t first_extra =
            extra_count > 0 && extra_types != nullptr ? extra_types[0] : EXTRASAMPLE_UNSPECIFIED;
        if (first_extra == EXTRASAMPLE_ASSOCALPHA || first_extra == EXTRASAMPLE_UNASSALPHA) {
            layout.alpha_sample = layout.colours;
            layout.premultiplied = first_extra == EXTRASAMPLE_ASSOCALPHA;
        } else if (extra_count == 0 && layout.samples == 4 && layout.colours == 3) {
            // RGB plus an undeclared sample: alpha, associated, as libtiff's own reader takes it.
            layout.alpha_sample = 3;
            layout.premultiplied = true;
        }
        // Any other extra sample carries nothing a picture shows and is left out.
    }
}

// The palette's colours, 8-bit.
Status ReadPalette(TIFF* tif, Layout& layout) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        return ReadFailure("the palette file has no colour map");
    }
    const std::size_t entries = std::size_t{1} << layout.bits;
    // Some old writers stored 8-bit values in the 16-bit colour map; libtiff's own reader
    // recognises them the same way, by no entry reaching 256.
    bool eight_bit = true;
    for (std::size_t i = 0; i < entries; ++i) {
        eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    }
    try {
        layout.palette.resize(3 * entries);
    } catch (const std::bad_alloc&) {
        return ReadFailure("not enough memory");
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint16_t entry[3] = {red[i], green[i], blue[i]};
        for (int c = 0; c < 3; ++c) {
            layout.palette[3 * i + static_cast<std::size_t>(c)] =
                eight_bit ? static_cast<std::uint8_t>(entry[c]) : To8(entry[c], 16);
        }
    }
    return {};
}

Status ReadLayout(TIFF* tif, Layout& layout) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height)) {
        return ReadFailure("the first page has no size");
    }
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
        // Missing in some old files; libtiff's own RGBA reader guesses the same way.
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    layout.floating = format == SAMPLEFORMAT_IEEEFP && layout.bits == 32;
    if (format == SAMPLEFORMAT_IEEEFP && !layout.floating) {
        return ReadFailure(std::to_string(layout.bits) +
                           "-bit floating-point samples are not supported (32-bit ones are)");
    }
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID && !layout.floating) {
        return ReadFailure("signed integer samples are not supported");
    }
    if (!layout.floating && layout.bits != 1 && layout.bits != 2 && layout.bits != 4 &&
        layout.bits != 8 && layout.bits != 16) {
        return ReadFailure(std::to_string(layout.bits) +
                           "-bit samples are not supported (1, 2, 4, 8 and 16 are)");
    }
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (layout.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // The JPEG codec converts to RGB itself, undoing any chroma subsampling.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        layout.photometric = PHOTOMETRIC_RGB;
    }
    switch (layout.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_PALETTE:
            layout.colours = 1;
            break;
        case PHOTOMETRIC_RGB:
            layout.colours = 3;
            break;
        case PHOTOMETRIC_SEPARATED: {
            std::uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
            if (inks != INKSET_CMYK || layout.samples < 4) {
                return ReadFailure("separated TIFF files are supported only with CMYK inks");
            }
            if (layout.bits != 8 && layout.bits != 16) {
                return ReadFailure("CMYK TIFF files are supported with 8 or 16 bits a sample");
            }
            layout.colours = 4;
            break;
        }
        case PHOTOMETRIC_YCBCR:
            return ReadFailure("YCbCr TIFF files are supported only with JPEG compression");
        default:
            return ReadFailure("photometric interpretation " + std::to_string(layout.photometric) +
                               " is not supported");
    }
    if (layout.samples < layout.colours) {
        return ReadFailure("the file has " + std::to_string(layout.samples) +
                           " samples a pixel, too few for its colours");
    }
    layout.separate = planar == PLANARCONFIG_SEPARATE && layout.samples > 1;

    ReadAlphaSample(tif, layout);
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        return ReadPalette(tif, layout);
    }
    return {};
}

// One row of `columns` pixels from the planes of a band into the picture. CMYK samples go
// through `cmyk`, by way of `cmyk_row` (4 bytes a pixel).
void ConvertRow(const Layout& layout, const std::vector<const std::uint8_t*>& planes,
                std::int32_t y, const CmykToRgb* cmyk, std::uint8_t* cmyk_row, Image& image) {
    std::uint8_t* rgb = image.Row(y);
    std::uint8_t* alpha = image.has_alpha() ? image.AlphaRow(y) : nullptr;
    const bool sixteen = image.bits_per_sample() == 16;
    std::uint8_t* low = sixteen ? image.LowRow(y) : nullptr;
    std::uint8_t* low_alpha = sixteen && alpha != nullptr ? image.LowAlphaRow(y) : nullptr;
    const std::uint32_t max = layout.Max();
    const std::size_t step = layout.separate ? 1 : layout.samples;
    for (std::uint32_t x = 0; x < layout.width; ++x, rgb += 3) {
        const auto sample = [&](int s) {
            const std::size_t index = layout.separate ? x : x * step + static_cast<std::size_t>(s);
            return SampleAt(planes[layout.separate ? static_cast<std::size_t>(s) : 0], index,
                            layout.bits);
        };
        std::uint32_t values[4] = {};
        for (int c = 0; c < layout.colours; ++c) {
            values[c] = sample(c);
        }
        if (layout.photometric == PHOTOMETRIC_MINISWHITE) {
            values[0] = max - values[0];
        }
        if (alpha != nullptr) {
            const std::uint32_t a = sample(layout.alpha_sample);
            if (layout.premultiplied && layout.photometric != PHOTOMETRIC_PALETTE) {
                for (int c = 0; c < layout.colours; ++c) {
                    values[c] = a == 0 ? 0 : std::min(max, (values[c] * max + a / 2) / a);
                }
            }
            if (sixteen) {
                alpha[x] = static_cast<std::uint8_t>(a >> 8);
                low_alpha[x] = static_cast<std::uint8_t>(a);
            } else {
                alpha[x] = To8(a, layout.ValueBits());
            }
        }
        if (layout.colours == 4) {
            for (int c = 0; c < 4; ++c) {
                cmyk_row[4 * x + static_cast<std::size_t>(c)] = To8(values[c], layout.bits);
            }
            continue;
        }
        if (layout.photometric == PHOTOMETRIC_PALETTE) {
            std::memcpy(rgb, &layout.palette[3 * static_cast<std::size_t>(values[0])], 3);
            continue;
        }
        if (layout.colours == 1) {
            values[1] = values[2] = values[0];
        }
        for (int c = 0; c < 3; ++c) {
            if (sixteen) {
                rgb[c] = static_cast<std::uint8_t>(values[c] >> 8);
                low[3 * x + c] = static_cast<std::uint8_t>(values[c]);
            } else {
                rgb[c] = To8(values[c], layout.ValueBits());
            }
        }
    }
    if (layout.colours == 4) {
        cmyk->ConvertRow(cmyk_row, image.Row(y), layout.width);
    }
}

// Bytes a buffer that decoding may take: fails for one that memory cannot give.
using Bytes = std::unique_ptr<std::uint8_t[]>;

Status Allocate(Bytes& buffer, std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max()) {
        return ReadFailure("not enough memory");
    }
    try {
        // Not zero-filled: pages a damaged file never reaches are never touched.
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return ReadFailure("not enough memory");
    }
    return {};
}

// The samples a picture needs: its colours and its alpha. Other extra samples are never read
// from a file of separate planes.
bool Needed(const Layout& layout, int sample) {
    return sample < layout.colours || sample == layout.alpha_sample;
}

// What converting a row takes beside the samples: CMYK's row of inks.
struct RowConversion {
    const CmykToRgb* cmyk = nullptr;
    Bytes cmyk_row;
};

// Strips, a row at a time: libtiff holds a strip's compressed bytes, which the file's size
// bounds, and decodes one row at a time, so that no buffer is sized by what a strip claims to
// hold. Separate planes are read plane after plane, each from its first row to its last, as
// libtiff reads them without going back; only the planes the picture needs are read.
Status ReadStrips(TIFF* tif, const Layout& layout, const TiffMessages& messages,
                  RowConversion& conversion, Image& image) {
    const std::uint64_t row_bytes = layout.PlaneRowBytes(layout.width);
    const auto read_row = [&](std::uint8_t* to, std::uint32_t y, int sample) -> Status {
        if (TIFFReadScanline(tif, to, y, static_cast<std::uint16_t>(sample)) < 0) {
            return LibtiffFailure(messages, "a strip is damaged or missing");
        }
        return {};
    };
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(layout.Planes()), nullptr);
    if (!layout.separate) {
        Bytes row;
        if (Status allocated = Allocate(row, row_bytes); !allocated) {
            return allocated;
        }
        rows[0] = row.get();
        for (std::uint32_t y = 0; y < layout.height; ++y) {
            if (Status read = read_row(row.get(), y, 0); !read) {
                return read;
            }
            ConvertRow(layout, rows, static_cast<std::int32_t>(y), conversion.cmyk,
                       conversion.cmyk_row.get(), image);
        }
        return {};
    }
    const std::uint64_t plane_bytes = row_bytes * layout.height;
    std::vector<Bytes> planes(rows.size());
    for (int plane = 0; plane < layout.Planes(); ++plane) {
        if (!Needed(layout, plane)) {
            continue;
        }
        Bytes& to = planes[static_cast<std::size_t>(plane)];
        if (Status allocated = Allocate(to, plane_bytes); !allocated) {
            return allocated;
        }
        for (std::uint32_t y = 0; y < layout.height; ++y) {
            if (Status read = read_row(to.get() + row_bytes * y, y, plane); !read) {
                return read;
            }
        }
    }
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        for (std::size_t plane = 0; plane < rows.size(); ++plane) {
            rows[plane] = planes[plane] ? planes[plane].get() + row_bytes * y : nullptr;
        }
        ConvertRow(layout, rows, static_cast<std::int32_t>(y), conversion.cmyk,
                   conversion.cmyk_row.get(), image);
    }
    return {};
}

// A tile wider than the picture needs (rounded up to the 16 pixels TIFF tiles come in) is
// taken up to this size: writers pick one tile size for every picture, so a small picture may
// sit in a large tile, but never in one of gigabytes.
constexpr std::uint64_t kMostSpareTileBytes = std::uint64_t{64} << 20;

// Tiles, a row of them at a time: each is decoded whole, only its rows inside the picture, and
// of separate planes only those the picture needs.
Status ReadTiles(TIFF* tif, const Layout& layout, const TiffMessages& messages,
                 RowConversion& conversion, Image& image) {
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height) || tile_width == 0 ||
        tile_height == 0) {
        return ReadFailure("the tile size is missing");
    }
    const auto damaged = [&] {
        return ReadFailure("the tile size " + std::to_string(tile_width) + " x " +
                           std::to_string(tile_height) + " is damaged");
    };
    if (Status size = CheckImageSize(tile_width, tile_height, ImageLimits{}); !size) {
        return damaged();
    }
    const std::uint64_t tile_bits =
        std::uint64_t{tile_width} * (layout.separate ? 1 : layout.samples) * layout.bits;
    if (tile_bits % 8 != 0) {
        return ReadFailure("the tile width " + std::to_string(tile_width) +
                           " does not end on a byte");
    }
    // Only the rows inside the picture are asked for; libtiff stops there.
    const std::uint32_t band_height = std::min(tile_height, layout.height);
    const std::uint64_t tile_row_bytes = layout.PlaneRowBytes(tile_width);
    const std::uint64_t tile_bytes = tile_row_bytes * band_height;
    const std::uint64_t widest_needed = (std::uint64_t{layout.width} + 15) / 16 * 16;
    if (tile_width > widest_needed && tile_bytes > kMostSpareTileBytes) {
        return damaged();
    }
    Bytes tile;
    if (Status allocated = Allocate(tile, tile_bytes); !allocated) {
        return allocated;
    }
    const std::uint64_t row_bytes = layout.PlaneRowBytes(layout.width);
    const std::uint64_t plane_bytes = row_bytes * band_height;
    std::vector<std::uint64_t> plane_at(static_cast<std::size_t>(layout.Planes()), 0);
    std::uint64_t band_bytes = 0;
    for (int plane = 0; plane < layout.Planes(); ++plane) {
        if (!layout.separate || Needed(layout, plane)) {
            plane_at[static_cast<std::size_t>(plane)] = band_bytes;
            band_bytes += plane_bytes;
        }
    }
    Bytes band;  // allocated once the first tile has decoded
    std::vector<const std::uint8_t*> rows(plane_at.size(), nullptr);
    for (std::uint32_t top = 0; top < layout.height; top += band_height) {
        const std::uint32_t band_rows = std::min(band_height, layout.height - top);
        for (int plane = 0; plane < layout.Planes(); ++plane) {
            if (layout.separate && !Needed(layout, plane)) {
                continue;
            }
            for (std::uint32_t left = 0; left < layout.width; left += tile_width) {
                const auto wanted = static_cast<tmsize_t>(tile_row_bytes * band_rows);
                const ttile_t index =
                    TIFFComputeTile(tif, left, top, 0, static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedTile(tif, index, tile.get(), wanted) < wanted) {
                    return LibtiffFailure(messages, "a tile is damaged or missing");
                }
                if (band == nullptr) {
                    if (Status allocated = Allocate(band, band_bytes); !allocated) {
                        return allocated;
                    }
                }
                std::uint8_t* to = band.get() + plane_at[static_cast<std::size_t>(plane)];
                const std::uint32_t columns = std::min(tile_width, layout.width - left);
                // Whole bytes: the tile width ends on a byte, checked above.
                const std::size_t offset = static_cast<std::size_t>(layout.PlaneRowBytes(left));
                const std::size_t count = static_cast<std::size_t>(layout.PlaneRowBytes(columns));
                for (std::uint32_t r = 0; r < band_rows; ++r) {
                    std::memcpy(to + row_bytes * r + offset, tile.get() + tile_row_bytes * r,
                                count);
                }
            }
        }
        for (std::uint32_t r = 0; r < band_rows; ++r) {
            for (std::size_t plane = 0; plane < rows.size(); ++plane) {
                if (!layout.separate || Needed(layout, static_cast<int>(plane))) {
                    rows[plane] = band.get() + plane_at[plane] + row_bytes * r;
                }
            }
            ConvertRow(layout, rows, static_cast<std::int32_t>(top + r), conversion.cmyk,
                       conversion.cmyk_row.get(), image);
        }
    }
    return {};
}

// A pixel of many samples costs as much to decode as several of four: the samples a buffer
// holds count against the pixel limit as pixels of four samples each.
Status CheckSamples(const Layout& layout, const ImageLimits& limits) {
    const std::uint64_t held = layout.separate ? 1 : layout.samples;
    const std::uint64_t samples = std::uint64_t{layout.width} * layout.height * held;
    if (held > 4 && samples / 4 > limits.max_pixels) {
        return ReadFailure(std::to_string(layout.samples) + " samples a pixel at " +
                           std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                           " are more than the limit of " + std::to_string(limits.max_pixels) +
                           " pixels of 4 samples allows");
    }
    return {};
}

Status ReadPixels(TIFF* tif, const Layout& layout, const TiffMessages& messages,
                  const CmykToRgb* cmyk, Image& image) {
    if (!layout.separate &&
        static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != layout.PlaneRowBytes(layout.width)) {
        return ReadFailure("the row size does not match the samples");
    }
    RowConversion conversion;
    conversion.cmyk = cmyk;
    if (cmyk != nullptr) {
        if (Status allocated = Allocate(conversion.cmyk_row, 4 * std::uint64_t{layout.width});
            !allocated) {
            return allocated;
        }
    }
    return TIFFIsTiled(tif) != 0 ? ReadTiles(tif, layout, messages, conversion, image)
                                 : ReadStrips(tif, layout, messages, conversion, image);
}

void ReadMetadata(TIFF* tif, Metadata& metadata) {
    std::uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        metadata.icc_profile.assign(bytes, bytes + count);
    }
    if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &count, &data) && data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        metadata.photoshop.assign(bytes, bytes + count);
    } else if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &count, &data) && data != nullptr) {
        // libtiff counts the tag in the units of the type it registers for it.
        const std::size_t unit = IptcTagUnit(tif);
        metadata.photoshop =
            PhotoshopBlockFromIptc(static_cast<const std::uint8_t*>(data), count * unit);
    }
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data != nullptr) {
        std::string xmp(static_cast<const char*>(data), count);
        // Some writers count the packet's closing NUL.
        while (!xmp.empty() && xmp.back() == '\0') {
            xmp.pop_back();
        }
        metadata.xmp = std::move(xmp);
    }
    float x = 0;
    float y = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && std::isfinite(x) && x > 0) {
        if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) || !std::isfinite(y) || y <= 0) {
            y = x;
        }
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        Resolution resolution;
        resolution.unit = unit == RESUNIT_CENTIMETER ? Resolution::Unit::kCentimetre
                          : unit == RESUNIT_NONE     ? Resolution::Unit::kNone
                                                     : Resolution::Unit::kInch;
        resolution.x = x;
        resolution.y = y;
        metadata.resolution = resolution;
    }
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 &&
        orientation <= 8) {
        metadata.orientation = orientation;
    }
    char* description = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr &&
        *description != '\0') {
        metadata.comments.emplace_back(description);
    }
}

}  // namespace

Expected<DecodedPicture> DecodeTiff(const std::uint8_t* bytes, std::size_t size,
                                    const ImageLimits& limits) {
    TiffMemoryFile file;
    file.bytes = bytes;
    file.size = size;
    if (DirectoryPastTheEnd(bytes, size)) {
        return ReadFailure("file ends before the picture's directory");
    }
    TiffMessages messages;
    TiffHandle tif = OpenTiff("rm", file, messages);
    if (tif == nullptr) {
        return LibtiffFailure(messages, "not a TIFF file");
    }
    Layout layout;
    if (Status read = ReadLayout(tif.get(), layout); !read) {
        return read.failure();
    }
    if (Status checked = CheckImageSize(layout.width, layout.height, limits); !checked) {
        return checked.failure();
    }
    if (Status checked = CheckSamples(layout, limits); !checked) {
        return checked.failure();
    }
    Expected<Image> created = Image::Create(
        static_cast<std::int32_t>(layout.width), static_cast<std::int32_t>(layout.height),
        layout.alpha_sample >= 0, limits, layout.Keeps16Bits() ? 16 : 8);
    if (!created) {
        return created.failure();
    }
    DecodedPicture picture{std::move(*created), {}, {}};
    ReadMetadata(tif.get(), picture.metadata);
    if (picture.metadata.icc_profile.empty() &&
        FirstDirectoryHas(bytes, size, TIFFTAG_ICCPROFILE)) {
        picture.notes.push_back("TIFF's ICC profile is cut short or damaged; dropped it");
    }
    // A camera's tags sit in the EXIF and GPS directories the first one points at.
    if (FirstDirectoryHas(bytes, size, kExifDirectoryTag) ||
        FirstDirectoryHas(bytes, size, kGpsDirectoryTag)) {
#if FILTERHOST_WITH_EXIF
        // exiv2 keeps the maker notes' offsets right.
        if (Expected<std::vector<std::uint8_t>> exif = ExifFromTiff(bytes, size, picture.notes)) {
            picture.metadata.exif = std::move(*exif);
        } else {
            picture.notes.push_back(exif.reason() + "; dropped it");
        }
#else
        picture.metadata.exif = ExifFromTiffFile(bytes, size, picture.notes);
#endif
    }
    std::optional<CmykToRgb> cmyk;
    if (layout.colours == 4) {
        // TIFF counts CMYK as ink, 0 for none, whatever wrote it.
        try {
            cmyk = CmykToRgb::Create(picture.metadata.icc_profile, CmykInk::kPlain);
        } catch (const std::bad_alloc&) {
            return ReadFailure("not enough memory");
        }
        if (!cmyk->note().empty()) {
            picture.notes.push_back(cmyk->note());
        }
        // The CMYK profile does not describe RGB colours: sRGB, or nothing for the formula.
        picture.metadata.icc_profile = cmyk->output_profile();
    }
    if (Status read =
            ReadPixels(tif.get(), layout, messages, cmyk ? &*cmyk : nullptr, picture.image);
        !read) {
        return read.failure();
    }
    picture.image.set_grey(layout.photometric == PHOTOMETRIC_MINISBLACK ||
                           layout.photometric == PHOTOMETRIC_MINISWHITE);
    if (layout.floating) {
        picture.notes.push_back(
            "TIFF has 32-bit floating-point samples; mapped 0 to 1 onto 16 bits, values outside "
            "clamped");
    }
    // Counted last: it walks the chain of directories, which may be damaged past the first.
    const tdir_t pages = TIFFNumberOfDirectories(tif.get());
    if (pages > 1) {
        picture.notes.push_back("TIFF has " + std::to_string(pages) +
                                " pages; only the first was read");
    }
    return picture;
}

}  // namespace filterhost
