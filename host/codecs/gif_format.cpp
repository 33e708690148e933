// GIF's row of the format table: its names, signature and header, and its reader where the
// build brings giflib. filterhost writes no GIF.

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

// The logical screen's sides.
std::optional<PictureSize> PeekGif(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    if (in.Has(6, 4)) {
        return StatedSize(in.Little16(6), in.Little16(8));
    }
    return std::nullopt;
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_GIF
constexpr Decoder kDecoder = DecodeGif;
constexpr Encoder kEncoder = nullptr;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kEncoder = nullptr;
#endif

}  // namespace

extern constinit const FormatInfo kGifFormat{
    .format = ImageFormat::kGif,
    .name = "GIF",
    .names = {"gif"},
    .extensions = {".gif"},
    .signature = IsGif,
    .peek = PeekGif,
    .decode = kDecoder,
    .encode = kEncoder,
    .written = false,
    .holds = {.alpha = true, .animation = true, .comments = true},
    .build_option = "FILTERHOST_WITH_GIF",
    .system = {0x1f8a5601, 0x7d4d, 0x4cbd, {0x9c, 0x82, 0x1b, 0xc8, 0xd4, 0xee, 0xb9, 0xa5}},
};

}  // namespace filterhost
