// TIFF's row of the format table: its names, signature and header, and its codec where the
// build brings libtiff.

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#if FILTERHOST_WITH_TIFF
#include "codecs/tiff_codec.h"
#endif

namespace filterhost {

namespace {

// Classic TIFF (42) and BigTIFF (43), either byte order.
bool IsTiff(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    return in.Is(0, "II*\0", 4) || in.Is(0, "MM\0*", 4) || in.Is(0, "II+\0", 4) ||
           in.Is(0, "MM\0+", 4);
}

// The first directory's width and length; BigTIFF is left to the decoder.
std::optional<PictureSize> PeekTiff(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    if (!in.Has(0, 8) || in[2] + in[3] != 42) {
        return std::nullopt;
    }
    const bool big_endian = in[0] == 'M';
    const auto u16 = [&](std::size_t at) { return big_endian ? in.Big16(at) : in.Little16(at); };
    const auto u32 = [&](std::size_t at) { return big_endian ? in.Big32(at) : in.Little32(at); };
    const std::size_t ifd = u32(4);
    if (!in.Has(ifd, 2)) {
        return std::nullopt;
    }
    const std::uint32_t entries = u16(ifd);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bits = 8;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (!in.Has(entry, 12)) {
            break;
        }
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        const std::uint32_t count = u32(entry + 4);
        const std::uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        if (tag == 256) {
            width = value;
        } else if (tag == 257) {
            height = value;
        } else if (tag == 258 && type == 3) {
            // BitsPerSample: one value in the entry, or more at the offset the entry holds.
            if (count <= 2) {
                bits = value;
            } else if (const std::size_t at = u32(entry + 8); in.Has(at, 2)) {
                bits = u16(at);
            }
        }
    }
    return StatedSize(width, height, bits);
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_TIFF
constexpr Decoder kDecoder = DecodeTiff;
constexpr Encoder kEncoder = EncodeTiff;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kEncoder = nullptr;
#endif

}  // namespace

extern constinit const FormatInfo kTiffFormat{
    .name = "TIFF",
    .names = {"tiff", "tif"},
    .extensions = {".tif", ".tiff"},
    .signature = IsTiff,
    .peek = PeekTiff,
    .decode = kDecoder,
    .encode = kEncoder,
    .written = true,
    .holds = {.alpha = true,
              .grey = true,
              .sixteen_bit = true,
              .icc = true,
              .exif = true,
              .xmp = true,
              .photoshop = true,
              .comments = true,
              .resolution = true},
    .build_option = "FILTERHOST_WITH_TIFF",
    .system = {0x163bcc30, 0xe2e9, 0x4f0b, {0x96, 0x1d, 0xa3, 0xe9, 0xfd, 0xb7, 0x88, 0xa3}},
    .encoder_bytes_per_pixel = 4,
};

}  // namespace filterhost
