// JPEG 2000's rows of the format table: JP2 files and bare codestreams, read and written
// through OpenJPEG where the build brings it.

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#if FILTERHOST_WITH_JPEG2000
#include "codecs/jpeg2000_codec.h"
#endif

namespace filterhost {

namespace {

constexpr const char kCodestreamStart[] = "\xFF\x4F\xFF\x51";  // SOC, then SIZ

bool IsJp2(const std::uint8_t* bytes, std::size_t size) {
    return HeaderBytes(bytes, size).Is(0, "\0\0\0\x0CjP  \r\n\x87\n", 12);
}

bool IsJ2k(const std::uint8_t* bytes, std::size_t size) {
    return HeaderBytes(bytes, size).Is(0, kCodestreamStart);
}

// The SIZ segment that follows a codestream's first marker: the reference grid less its
// offsets.
std::optional<PictureSize> PeekCodestream(const HeaderBytes& in, std::size_t at) {
    if (!in.Is(at, kCodestreamStart) || !in.Has(at + 8, 16)) {
        return std::nullopt;
    }
    const std::uint64_t width = in.Big32(at + 8);
    const std::uint64_t height = in.Big32(at + 12);
    const std::uint64_t left = in.Big32(at + 16);
    const std::uint64_t top = in.Big32(at + 20);
    if (left >= width || top >= height) {
        return std::nullopt;
    }
    std::optional<PictureSize> sides = StatedSize(width - left, height - top);
    // The first component's depth, from its Ssiz byte after the grid, the tiles and the count.
    if (sides && in.Has(at + 42, 1) && (in[at + 42] & 0x7F) + 1 > 8) {
        sides->bits_per_sample = 16;
    }
    return sides;
}

std::optional<PictureSize> PeekJ2k(const std::uint8_t* bytes, std::size_t size) {
    return PeekCodestream(HeaderBytes(bytes, size), 0);
}

// A JP2 file's header box holds an image header box with the height and the width.
std::optional<PictureSize> PeekJp2(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    std::size_t at = 0;
    while (in.Has(at, 8)) {
        const std::uint64_t length = in.Big32(at);
        if (in.Is(at + 4, "jp2h")) {
            at += 8;  // its boxes follow
            continue;
        }
        if (in.Is(at + 4, "ihdr") && in.Has(at + 8, 11)) {
            std::optional<PictureSize> sides = StatedSize(in.Big32(at + 12), in.Big32(at + 8));
            // The depth byte, after the sides and the component count: bits less one, and the
            // sign in the top bit; 255 when the components differ, which the codestream tells.
            const std::uint8_t depth = in[at + 18];
            if (sides && depth != 255 && (depth & 0x7F) + 1 > 8) {
                sides->bits_per_sample = 16;
            }
            return sides;
        }
        if (in.Is(at + 4, "jp2c")) {
            return PeekCodestream(in, at + 8);
        }
        // Lengths 0 (to the end) and 1 (a 64-bit length) belong to the last and to large
        // boxes, which come after the header.
        if (length < 8) {
            return std::nullopt;
        }
        at += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_JPEG2000
constexpr Decoder kDecoder = DecodeJpeg2000;
constexpr Encoder kJp2Encoder = EncodeJp2;
constexpr Encoder kJ2kEncoder = EncodeJ2k;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kJp2Encoder = nullptr;
constexpr Encoder kJ2kEncoder = nullptr;
#endif

}  // namespace

extern constinit const FormatInfo kJp2Format{
    .name = "JPEG 2000",
    .names = {"jp2"},
    .extensions = {".jp2"},
    .signature = IsJp2,
    .peek = PeekJp2,
    .decode = kDecoder,
    .encode = kJp2Encoder,
    .written = true,
    .holds = {.alpha = true, .grey = true, .sixteen_bit = true, .icc = true},
    .takes = {.quality = true, .lossless = true},
    .build_option = "FILTERHOST_WITH_JPEG2000",
    .system = {},
    .encoder_bytes_per_pixel = 20,
};

extern constinit const FormatInfo kJ2kFormat{
    .name = "JPEG 2000 codestream",
    .names = {"j2k", "j2c"},
    .extensions = {".j2k", ".j2c"},
    .signature = IsJ2k,
    .peek = PeekJ2k,
    .decode = kDecoder,
    .encode = kJ2kEncoder,
    .written = true,
    .holds = {.alpha = true, .grey = true, .sixteen_bit = true},
    .takes = {.quality = true, .lossless = true},
    .build_option = "FILTERHOST_WITH_JPEG2000",
    .system = {},
    .encoder_bytes_per_pixel = 20,
};

}  // namespace filterhost
