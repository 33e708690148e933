// BMP's row of the format table: its names, signature and header, and the host's own codec,
// in every build.

#include "codecs/bmp_codec.h"
#include "codecs/format_table.h"
#include "codecs/header_bytes.h"

namespace filterhost {

namespace {

bool IsBmp(const std::uint8_t* bytes, std::size_t size) {
    return HeaderBytes(bytes, size).Is(0, "BM");
}

// The info header's sides: 16-bit in OS/2's core header, 32-bit (the height signed, negative
// for top-down rows) in every later one.
std::optional<PictureSize> PeekBmp(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    if (!in.Has(14, 12)) {
        return std::nullopt;
    }
    if (in.Little32(14) == 12) {
        return StatedSize(in.Little16(18), in.Little16(20));
    }
    if (!in.Has(18, 8)) {
        return std::nullopt;
    }
    const std::int32_t height = static_cast<std::int32_t>(in.Little32(22));
    const std::uint64_t rows =
        height < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{height})
                   : static_cast<std::uint64_t>(height);
    return StatedSize(in.Little32(18), rows);
}

Status EncodeBmpWith(const Image& image, const Metadata& metadata, const EncodeOptions&,
                     std::FILE* out) {
    return EncodeBmp(image, metadata, out);
}

}  // namespace

extern constinit const FormatInfo kBmpFormat{
    .name = "BMP",
    .names = {"bmp"},
    .extensions = {".bmp"},
    .signature = IsBmp,
    .peek = PeekBmp,
    .decode = DecodeBmp,
    .encode = EncodeBmpWith,
    .written = true,
    .holds = {.alpha = true, .icc = true, .resolution = true},
    .build_option = nullptr,
    .system = {},
};

}  // namespace filterhost
