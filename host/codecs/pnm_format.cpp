// PNM's row of the format table: PBM, PGM, PPM and PAM, read and written by the host itself on
// every platform.

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#include "codecs/pnm_codec.h"

namespace filterhost {

namespace {

std::optional<PictureSize> PeekPnm(const std::uint8_t* bytes, std::size_t size) {
    const Expected<PnmHeader> header = ReadPnmHeader(bytes, size, false);
    if (!header) {
        return std::nullopt;
    }
    return StatedSize(header->width, header->height, header->maxval > 255 ? 16 : 8);
}

Status EncodePnmWith(const Image& image, const Metadata& metadata, const EncodeOptions&,
                     std::FILE* out) {
    return EncodePnm(image, metadata, out);
}

}  // namespace

extern constinit const FormatInfo kPnmFormat{
    .name = "PNM",
    .names = {"pnm", "pbm", "pgm", "ppm", "pam"},
    .extensions = {".pnm", ".pbm", ".pgm", ".ppm", ".pam"},
    .signature = LooksLikePnm,
    .peek = PeekPnm,
    .decode = DecodePnm,
    .encode = EncodePnmWith,
    .written = true,
    .holds = {.alpha = true, .grey = true, .sixteen_bit = true, .comments = true},
    .build_option = nullptr,
    .system = {},
};

}  // namespace filterhost
