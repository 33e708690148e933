// The Netpbm rows of the format table, read and written by the host itself on every platform:
// PNM, whose writer picks PGM, PPM or PAM by the picture, and PGM, PPM and PAM, each written
// as its extension says, since readers of each refuse the others; PBM, a bit a pixel, is read
// only, as writing it would throw the grey levels away. Every one reads them all, and a file
// is recognised as PNM.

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

template <PnmLayout kLayout>
Status EncodePnmAs(const Image& image, const Metadata& metadata, const EncodeOptions&,
                   std::FILE* out) {
    return EncodePnm(image, metadata, kLayout, out);
}

}  // namespace

extern constinit const FormatInfo kPnmFormat{
    .name = "PNM",
    .names = {"pnm"},
    .extensions = {".pnm"},
    .signature = LooksLikePnm,
    .peek = PeekPnm,
    .decode = DecodePnm,
    .encode = EncodePnmAs<PnmLayout::kFitting>,
    .written = true,
    .holds = {.alpha = true, .grey = true, .sixteen_bit = true, .comments = true},
    .build_option = nullptr,
    .system = {},
};

extern constinit const FormatInfo kPbmFormat{
    .name = "PBM",
    .names = {"pbm"},
    .extensions = {".pbm"},
    .signature = nullptr,  // a file of it is recognised as PNM
    .peek = PeekPnm,
    .decode = DecodePnm,
    .encode = nullptr,
    .written = false,
    .holds = {.grey = true, .comments = true},
    .build_option = nullptr,
    .system = {},
};

extern constinit const FormatInfo kPgmFormat{
    .name = "PGM",
    .names = {"pgm"},
    .extensions = {".pgm"},
    .signature = nullptr,  // a file of it is recognised as PNM
    .peek = PeekPnm,
    .decode = DecodePnm,
    .encode = EncodePnmAs<PnmLayout::kPgm>,
    .written = true,
    .holds = {.grey = true, .sixteen_bit = true, .comments = true},
    .build_option = nullptr,
    .system = {},
};

extern constinit const FormatInfo kPpmFormat{
    .name = "PPM",
    .names = {"ppm"},
    .extensions = {".ppm"},
    .signature = nullptr,  // a file of it is recognised as PNM
    .peek = PeekPnm,
    .decode = DecodePnm,
    .encode = EncodePnmAs<PnmLayout::kPpm>,
    .written = true,
    .holds = {.sixteen_bit = true, .comments = true},
    .build_option = nullptr,
    .system = {},
};

extern constinit const FormatInfo kPamFormat{
    .name = "PAM",
    .names = {"pam"},
    .extensions = {".pam"},
    .signature = nullptr,  // a file of it is recognised as PNM
    .peek = PeekPnm,
    .decode = DecodePnm,
    .encode = EncodePnmAs<PnmLayout::kPam>,
    .written = true,
    .holds = {.alpha = true, .grey = true, .sixteen_bit = true, .comments = true},
    .build_option = nullptr,
    .system = {},
};

}  // namespace filterhost
