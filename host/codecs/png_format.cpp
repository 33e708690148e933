// PNG's row of the format table: its names, signature and header, and its codec where the
// build brings libpng.

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#if FILTERHOST_WITH_PNG
#include "codecs/png_codec.h"
#endif

namespace filterhost {

namespace {

bool IsPng(const std::uint8_t* bytes, std::size_t size) {
    return HeaderBytes(bytes, size).Is(0, "\x89PNG\r\n\x1a\n");
}

// IHDR comes first, right after the signature.
std::optional<PictureSize> PeekPng(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    if (in.Is(12, "IHDR") && in.Has(16, 8)) {
        return StatedSize(in.Big32(16), in.Big32(20), in.Has(24, 1) ? in[24] : 8);
    }
    return std::nullopt;
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_PNG
constexpr Decoder kDecoder = DecodePng;
constexpr Encoder kEncoder = EncodePng;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kEncoder = nullptr;
#endif

}  // namespace

extern constinit const FormatInfo kPngFormat{
    .name = "PNG",
    .names = {"png"},
    .extensions = {".png"},
    .signature = IsPng,
    .peek = PeekPng,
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
              .texts = true,
              .resolution = true},
    .build_option = "FILTERHOST_WITH_PNG",
    .system = {0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}},
    .encoder_bytes_per_pixel = 4,
};

}  // namespace filterhost
