// WebP's row of the format table: its names, signature and header, and its codec where the
// build brings libwebp.

#include <algorithm>

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#if FILTERHOST_WITH_WEBP
#include "codecs/webp_codec.h"
#endif

namespace filterhost {

namespace {

bool IsWebp(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    return in.Is(0, "RIFF") && in.Is(8, "WEBP");
}

// An animation's frame chunks, counted; 1 for a still picture.
std::uint64_t CountFrames(const HeaderBytes& in) {
    std::uint64_t frames = 0;
    std::size_t at = 12;
    while (in.Has(at, 8)) {
        if (in.Is(at, "ANMF")) {
            ++frames;
        }
        const std::uint64_t length = in.Little32(at + 4);
        at += 8 + static_cast<std::size_t>(length + (length & 1));
    }
    return std::max<std::uint64_t>(frames, 1);
}

// The first chunk's sides: lossy, lossless or extended; for an extended file, the canvas's,
// and the frames of an animation.
std::optional<PictureSize> PeekWebp(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    if (in.Is(12, "VP8 ") && in.Has(26, 4)) {
        return StatedSize(in.Little16(26) & 0x3FFF, in.Little16(28) & 0x3FFF);
    }
    if (in.Is(12, "VP8L") && in.Has(21, 4)) {
        const std::uint32_t bits = in.Little32(21);
        return StatedSize((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (in.Is(12, "VP8X") && in.Has(24, 6)) {
        const std::uint32_t width = in[24] | (in[25] << 8) | (in[26] << 16);
        const std::uint32_t height = in[27] | (in[28] << 8) | (in[29] << 16);
        std::optional<PictureSize> sides =
            StatedSize(std::uint64_t{width} + 1, std::uint64_t{height} + 1);
        if (sides && (in[20] & 0x02) != 0) {  // the animation flag
            sides->frames = CountFrames(in);
        }
        return sides;
    }
    return std::nullopt;
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_WEBP
constexpr Decoder kDecoder = DecodeWebp;
constexpr Encoder kEncoder = EncodeWebp;
constexpr AnimationEncoder kAnimationEncoder = EncodeWebpAnimation;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kEncoder = nullptr;
constexpr AnimationEncoder kAnimationEncoder = nullptr;
#endif

}  // namespace

extern constinit const FormatInfo kWebpFormat{
    .name = "WebP",
    .names = {"webp"},
    .extensions = {".webp"},
    .signature = IsWebp,
    .peek = PeekWebp,
    .decode = kDecoder,
    .encode = kEncoder,
    .written = true,
    .holds = {.alpha = true, .animation = true, .icc = true, .exif = true, .xmp = true},
    .takes = {.quality = true, .lossless = true},
    .build_option = "FILTERHOST_WITH_WEBP",
    .system = {0xe094b0e2,
               0x67f2,
               0x45b3,
               {0xb0, 0xea, 0x11, 0x53, 0x37, 0xca, 0x7c, 0xf3},
               "WebP",
               "the WebP Image Extensions"},
    .encode_animation = kAnimationEncoder,
    .encoder_bytes_per_pixel = 24,
};

}  // namespace filterhost
