// GIF's row of the format table: its names, signature and header, and its codec where the
// build brings giflib and libimagequant.

#include <algorithm>

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#if FILTERHOST_WITH_GIF
#include "codecs/gif_codec.h"
#endif

namespace filterhost {

namespace {

bool IsGif(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    return in.Is(0, "GIF87a") || in.Is(0, "GIF89a");
}

// Sub-blocks from `at` to their terminator; where the next block starts, or nothing when the
// file ends first.
std::optional<std::size_t> SkipSubBlocks(const HeaderBytes& in, std::size_t at) {
    while (in.Has(at, 1)) {
        const std::size_t length = in[at];
        if (length == 0) {
            return at + 1;
        }
        at += 1 + length;
    }
    return std::nullopt;
}

// The images a GIF holds, each a frame, counted by walking its blocks; those before a damaged
// or missing end still count, at least one.
std::uint64_t CountFrames(const HeaderBytes& in) {
    std::size_t at = 13;
    if (in[10] & 0x80) {
        at += 3u << ((in[10] & 7) + 1);  // the screen's colour table
    }
    std::uint64_t frames = 0;
    while (in.Has(at, 1)) {
        std::optional<std::size_t> next;
        if (in[at] == 0x21 && in.Has(at, 2)) {
            next = SkipSubBlocks(in, at + 2);
        } else if (in[at] == 0x2C && in.Has(at, 11)) {
            std::size_t data = at + 10;
            if (in[at + 9] & 0x80) {
                data += 3u << ((in[at + 9] & 7) + 1);  // the image's own colour table
            }
            ++frames;
            next = SkipSubBlocks(in, data + 1);  // after the LZW code size
        }
        if (!next) {
            break;
        }
        at = *next;
    }
    return std::max<std::uint64_t>(frames, 1);
}

// The logical screen's sides, and the frames, each of the screen's size once composed.
std::optional<PictureSize> PeekGif(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    if (!in.Has(6, 7)) {
        return std::nullopt;
    }
    std::optional<PictureSize> sides = StatedSize(in.Little16(6), in.Little16(8));
    if (sides) {
        sides->frames = CountFrames(in);
    }
    return sides;
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_GIF
constexpr Decoder kDecoder = DecodeGif;
constexpr Encoder kEncoder = EncodeGif;
constexpr AnimationEncoder kAnimationEncoder = EncodeGifAnimation;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kEncoder = nullptr;
constexpr AnimationEncoder kAnimationEncoder = nullptr;
#endif

}  // namespace

extern constinit const FormatInfo kGifFormat{
    .name = "GIF",
    .names = {"gif"},
    .extensions = {".gif"},
    .signature = IsGif,
    .peek = PeekGif,
    .decode = kDecoder,
    .encode = kEncoder,
    // Only through libimagequant's palettes: the system's GIF encoders take no pixel format
    // these pictures come in.
    .written = FILTERHOST_WITH_GIF != 0,
    .holds = {.alpha = true, .animation = true, .comments = true},
    .build_option = "FILTERHOST_WITH_GIF",
    .system = {0x1f8a5601, 0x7d4d, 0x4cbd, {0x9c, 0x82, 0x1b, 0xc8, 0xd4, 0xee, 0xb9, 0xa5}},
    .encode_animation = kAnimationEncoder,
    .encoder_bytes_per_pixel = 8,
};

}  // namespace filterhost
