// HEIC's and AVIF's rows of the format table: both are HEIF files, told apart by their brands,
// and read and written through libheif where the build brings it.

#include <algorithm>
#include <iterator>
#include <string_view>

#include "codecs/format_table.h"
#include "codecs/header_bytes.h"
#if FILTERHOST_WITH_HEIF
#include "codecs/heif_codec.h"
#endif

namespace filterhost {

namespace {

enum class HeifCoding { kNone, kHevc, kAv1 };

// An ISO base media file of the HEIF family: AV1 when its brands name it, HEVC for the other
// HEIF brands, which libheif reads alike.
HeifCoding CodingOf(const std::uint8_t* bytes, std::size_t size) {
    const HeaderBytes in(bytes, size);
    // The file type box comes first, and holds a few brands only.
    if (!in.Is(4, "ftyp") || !in.Has(8, 4) || in.Big32(0) < 16 || in.Big32(0) > 4096) {
        return HeifCoding::kNone;
    }
    const auto brand_at = [bytes](std::size_t at) {
        return std::string_view(reinterpret_cast<const char*>(bytes) + at, 4);
    };
    const auto av1 = [](std::string_view brand) { return brand == "avif" || brand == "avis"; };
    static constexpr std::string_view kHevcBrands[] = {"heic", "heix", "heim", "heis",
                                                       "hevc", "hevx", "hevm", "hevs"};
    const std::string_view major = brand_at(8);
    if (av1(major)) {
        return HeifCoding::kAv1;
    }
    if (std::find(std::begin(kHevcBrands), std::end(kHevcBrands), major) != std::end(kHevcBrands)) {
        return HeifCoding::kHevc;
    }
    if (major != "mif1" && major != "msf1") {
        return HeifCoding::kNone;
    }
    // A generic major brand: the compatible brands, after the minor version, name the coding.
    const std::size_t box_end = std::min<std::size_t>(in.Big32(0), size);
    for (std::size_t at = 16; at + 4 <= box_end; at += 4) {
        if (av1(brand_at(at))) {
            return HeifCoding::kAv1;
        }
    }
    return HeifCoding::kHevc;
}

bool IsHeic(const std::uint8_t* bytes, std::size_t size) {
    return CodingOf(bytes, size) == HeifCoding::kHevc;
}

bool IsAvif(const std::uint8_t* bytes, std::size_t size) {
    return CodingOf(bytes, size) == HeifCoding::kAv1;
}

// The primary image's size lies deep in the boxes; libheif finds it without decoding.
std::optional<PictureSize> PeekHeif(const std::uint8_t* bytes, std::size_t size) {
#if FILTERHOST_WITH_HEIF
    return PeekHeifSize(bytes, size);
#else
    (void)bytes, (void)size;
    return std::nullopt;
#endif
}

// The codec, where the build brings its library.
#if FILTERHOST_WITH_HEIF
constexpr Decoder kDecoder = DecodeHeif;
constexpr Encoder kHeicEncoder = EncodeHeic;
constexpr Encoder kAvifEncoder = EncodeAvif;
#else
constexpr Decoder kDecoder = nullptr;
constexpr Encoder kHeicEncoder = nullptr;
constexpr Encoder kAvifEncoder = nullptr;
#endif

// What both hold as filterhost writes them: 8 bits a sample (a 16-bit picture is rounded, with
// a note), no sequences.
constexpr FormatHolds kHeifHolds = {.alpha = true, .icc = true, .exif = true, .xmp = true};

}  // namespace

extern constinit const FormatInfo kHeicFormat{
    .name = "HEIC",
    .names = {"heic", "heif"},
    .extensions = {".heic", ".heif"},
    .signature = IsHeic,
    .peek = PeekHeif,
    .decode = kDecoder,
    .encode = kHeicEncoder,
    .written = true,
    .holds = kHeifHolds,
    .takes = {.quality = true, .lossless = true},
    .build_option = "FILTERHOST_WITH_HEIF",
    // GUID_ContainerFormatHeif: Windows' HEIF codec reads both, and its SDK names no AVIF
    // container.
    .system = {0xe1e62521,
               0x6787,
               0x405b,
               {0xa3, 0x39, 0x50, 0x07, 0x15, 0xb5, 0x76, 0x3f},
               "HEIF",
               "the HEIF Image Extensions"},
    .encoder_bytes_per_pixel = 20,
};

extern constinit const FormatInfo kAvifFormat{
    .name = "AVIF",
    .names = {"avif"},
    .extensions = {".avif"},
    .signature = IsAvif,
    .peek = PeekHeif,
    .decode = kDecoder,
    .encode = kAvifEncoder,
    .written = true,
    .holds = kHeifHolds,
    .takes = {.quality = true, .lossless = true},
    .build_option = "FILTERHOST_WITH_HEIF",
    // GUID_ContainerFormatHeif: Windows' HEIF codec reads both, and its SDK names no AVIF
    // container.
    .system = {0xe1e62521,
               0x6787,
               0x405b,
               {0xa3, 0x39, 0x50, 0x07, 0x15, 0xb5, 0x76, 0x3f},
               "HEIF",
               "the HEIF Image Extensions"},
    .encoder_bytes_per_pixel = 20,
};

}  // namespace filterhost
