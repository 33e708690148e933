// JPEG's row of the format table: its names, signature and header, and its codec where the
// build brings libjpeg.

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#if FILTERHOST_WITH_JPEG
#include "codecs/jpeg_codec.h"
#endif

namespace filterhost {

namespace {

bool IsJpeg(const std::uint8_t* bytes, std::size_t size) {
    return HeaderBytes(bytes, size).Is(0, "\xFF\xD8\xFF");
}

// The first start-of-frame marker's sides, walking the segments before it.
std::optional<PictureSize> PeekJpeg(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    std::size_t at = 2;
    while (in.Has(at, 4)) {
        if (in[at] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = in[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!in.Has(at + 5, 4)) {
                return std::nullopt;
            }
            return StatedSize(in.Big16(at + 7), in.Big16(at + 5));
        }
        at += 2 + in.Big16(at + 2);
    }
    return std::nullopt;
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_JPEG
constexpr Decoder kDecoder = DecodeJpeg;
constexpr Encoder kEncoder = EncodeJpeg;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kEncoder = nullptr;
#endif

}  // namespace

extern constinit const FormatInfo kJpegFormat{
    .name = "JPEG",
    .names = {"jpeg", "jpg"},
    .extensions = {".jpg", ".jpeg"},
    .signature = IsJpeg,
    .peek = PeekJpeg,
    .decode = kDecoder,
    .encode = kEncoder,
    .written = true,
    .holds = {.grey = true,
              .icc = true,
              .exif = true,
              .xmp = true,
              .xmp_in_parts = true,
              .photoshop = true,
              .comments = true,
              .resolution = true},
    .takes = {.quality = true},
    .build_option = "FILTERHOST_WITH_JPEG",
    .system = {0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}},
};

}  // namespace filterhost
