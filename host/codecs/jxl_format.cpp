// JPEG XL's row of the format table: a bare codestream or the container, read and written
// through libjxl where the build brings it.

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#if FILTERHOST_WITH_JXL
#include "codecs/jxl_codec.h"
#endif

namespace filterhost {

namespace {

bool IsJxl(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    return in.Is(0, "\xFF\x0A") || in.Is(0, "\0\0\0\x0CJXL \r\n\x87\n", 12);
}

// The codestream's header is packed in bits; libjxl reads the size from it.
std::optional<PictureSize> PeekJxl(const std::uint8_t* bytes, std::size_t size) {
#if FILTERHOST_WITH_JXL
    return PeekJxlSize(bytes, size);
#else
    (void)bytes, (void)size;
    return std::nullopt;
#endif
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_JXL
constexpr Decoder kDecoder = DecodeJxl;
constexpr Encoder kEncoder = EncodeJxl;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kEncoder = nullptr;
#endif

}  // namespace

extern constinit const FormatInfo kJxlFormat{
    .name = "JPEG XL",
    .names = {"jxl"},
    .extensions = {".jxl"},
    .signature = IsJxl,
    .peek = PeekJxl,
    .decode = kDecoder,
    .encode = kEncoder,
    .written = true,
    .holds = {.alpha = true,
              .grey = true,
              .sixteen_bit = true,
              .animation = true,
              .icc = true,
              .exif = true,
              .xmp = true},
    .takes = {.quality = true, .lossless = true},
    .build_option = "FILTERHOST_WITH_JXL",
    // GUID_ContainerFormatJpegXL, which mingw-w64's wincodec.h does not have yet.
    .system = {0xfec14e3f,
               0x427a,
               0x4736,
               {0xaa, 0xe6, 0x27, 0xed, 0x84, 0xf6, 0x93, 0x22},
               "JPEG XL",
               "the JPEG XL Image Extension"},
    .encoder_bytes_per_pixel = 48,
};

}  // namespace filterhost
