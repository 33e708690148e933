#include "batch/picture_cost.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "codecs/image_codec.h"
#if FILTERHOST_WITH_HEIF
#include "codecs/heif_codec.h"
#endif
#if FILTERHOST_WITH_JXL
#include "codecs/jxl_codec.h"
#endif

namespace filterhost {

namespace {

class Reader {
  public:
    Reader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool Has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
    std::uint32_t Big16(std::size_t at) const { return (bytes_[at] << 8) | bytes_[at + 1]; }
    std::uint32_t Little16(std::size_t at) const { return bytes_[at] | (bytes_[at + 1] << 8); }
    std::uint32_t Big32(std::size_t at) const { return (Big16(at) << 16) | Big16(at + 2); }
    std::uint32_t Little32(std::size_t at) const { return Little16(at) | (Little16(at + 2) << 16); }
    bool Is(std::size_t at, const char* text) const {
        const std::size_t length = std::strlen(text);
        return Has(at, length) && std::memcmp(bytes_ + at, text, length) == 0;
    }
    std::uint8_t operator[](std::size_t at) const { return bytes_[at]; }

  private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

std::optional<PictureSize> Sized(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return PictureSize{width, height};
}

std::optional<PictureSize> PeekJpeg(const Reader& in) {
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
            return Sized(in.Big16(at + 7), in.Big16(at + 5));
        }
        at += 2 + in.Big16(at + 2);
    }
    return std::nullopt;
}

std::optional<PictureSize> PeekTiff(const Reader& in, bool big_endian) {
    const auto u16 = [&](std::size_t at) { return big_endian ? in.Big16(at) : in.Little16(at); };
    const auto u32 = [&](std::size_t at) { return big_endian ? in.Big32(at) : in.Little32(at); };
    const std::size_t ifd = u32(4);
    if (!in.Has(ifd, 2)) {
        return std::nullopt;
    }
    const std::uint32_t entries = u16(ifd);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (!in.Has(entry, 12)) {
            break;
        }
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        const std::uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        if (tag == 256) {
            width = value;
        } else if (tag == 257) {
            height = value;
        }
    }
    return Sized(width, height);
}

std::optional<PictureSize> PeekWebp(const Reader& in) {
    if (in.Is(12, "VP8 ") && in.Has(26, 4)) {
        return Sized(in.Little16(26) & 0x3FFF, in.Little16(28) & 0x3FFF);
    }
    if (in.Is(12, "VP8L") && in.Has(21, 4)) {
        const std::uint32_t bits = in.Little32(21);
        return Sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (in.Is(12, "VP8X") && in.Has(24, 6)) {
        const std::uint32_t width = in[24] | (in[25] << 8) | (in[26] << 16);
        const std::uint32_t height = in[27] | (in[28] << 8) | (in[29] << 16);
        return Sized(std::uint64_t{width} + 1, std::uint64_t{height} + 1);
    }
    return std::nullopt;
}

// A codestream's SIZ segment follows its first marker: the reference grid less its offsets.
std::optional<PictureSize> PeekJ2k(const Reader& in, std::size_t at) {
    if (!in.Is(at, "\xFF\x4F\xFF\x51") || !in.Has(at + 8, 16)) {
        return std::nullopt;
    }
    const std::uint64_t width = in.Big32(at + 8);
    const std::uint64_t height = in.Big32(at + 12);
    const std::uint64_t left = in.Big32(at + 16);
    const std::uint64_t top = in.Big32(at + 20);
    if (left >= width || top >= height) {
        return std::nullopt;
    }
    return Sized(width - left, height - top);
}

// A JP2 file's header box holds an image header box with the height and the width.
std::optional<PictureSize> PeekJp2(const Reader& in) {
    std::size_t at = 0;
    while (in.Has(at, 8)) {
        const std::uint64_t length = in.Big32(at);
        if (in.Is(at + 4, "jp2h")) {
            at += 8;
            continue;  // its boxes follow
        }
        if (in.Is(at + 4, "ihdr") && in.Has(at + 8, 8)) {
            return Sized(in.Big32(at + 12), in.Big32(at + 8));
        }
        if (in.Is(at + 4, "jp2c")) {
            return PeekJ2k(in, at + 8);
        }
        if (length < 8) {
            return std::nullopt;
        }
        at += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

// Sub-blocks from `at` to their terminator; where the next block starts, or nothing when the
// file ends first.
std::optional<std::size_t> SkipSubBlocks(const Reader& in, std::size_t at) {
    while (in.Has(at, 1)) {
        const std::size_t length = in[at];
        if (length == 0) {
            return at + 1;
        }
        at += 1 + length;
    }
    return std::nullopt;
}

// The images a GIF holds, each a frame, counted by walking its blocks; 1 for a file that does
// not walk to its end, which the decoder then judges.
std::uint64_t GifFrames(const Reader& in) {
    if (!in.Has(0, 13)) {
        return 1;
    }
    std::size_t at = 13;
    if (in[10] & 0x80) {
        at += 3u << ((in[10] & 7) + 1);
    }
    std::uint64_t frames = 0;
    while (in.Has(at, 1)) {
        const std::uint8_t block = in[at];
        std::optional<std::size_t> next;
        if (block == 0x21 && in.Has(at, 2)) {
            next = SkipSubBlocks(in, at + 2);
        } else if (block == 0x2C && in.Has(at, 11)) {
            std::size_t data = at + 10;
            if (in[at + 9] & 0x80) {
                data += 3u << ((in[at + 9] & 7) + 1);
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

// A WebP animation's frame chunks, counted; 1 for a still picture.
std::uint64_t WebpFrames(const Reader& in) {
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

}  // namespace

std::uint64_t PeekFrameCount(const std::uint8_t* bytes, std::size_t size) {
    const Reader in(bytes, size);
    const std::optional<ImageFormat> format = FormatOfContent(bytes, size);
    if (format == ImageFormat::kGif) {
        return GifFrames(in);
    }
    if (format == ImageFormat::kWebp) {
        return WebpFrames(in);
    }
    return 1;
}

std::optional<PictureSize> PeekPictureSize(const std::uint8_t* bytes, std::size_t size) {
    const Reader in(bytes, size);
    const std::optional<ImageFormat> format = FormatOfContent(bytes, size);
    if (!format) {
        return std::nullopt;
    }
    switch (*format) {
        case ImageFormat::kPng:
            if (in.Is(12, "IHDR") && in.Has(16, 8)) {
                return Sized(in.Big32(16), in.Big32(20));
            }
            return std::nullopt;
        case ImageFormat::kJpeg:
            return PeekJpeg(in);
        case ImageFormat::kBmp: {
            if (!in.Has(14, 12)) {
                return std::nullopt;
            }
            if (in.Little32(14) == 12) {
                return Sized(in.Little16(18), in.Little16(20));
            }
            if (!in.Has(18, 8)) {
                return std::nullopt;
            }
            const std::int32_t height = static_cast<std::int32_t>(in.Little32(22));
            const std::uint64_t rows =
                height < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{height})
                           : static_cast<std::uint64_t>(height);
            return Sized(in.Little32(18), rows);
        }
        case ImageFormat::kGif:
            if (in.Has(6, 4)) {
                return Sized(in.Little16(6), in.Little16(8));
            }
            return std::nullopt;
        case ImageFormat::kWebp:
            return PeekWebp(in);
        case ImageFormat::kTiff:
            // BigTIFF (version 43) is left to the decoder.
            if (in.Has(0, 8) && in[2] + in[3] == 42) {
                return PeekTiff(in, in[0] == 'M');
            }
            return std::nullopt;
        case ImageFormat::kHeic:
        case ImageFormat::kAvif:
#if FILTERHOST_WITH_HEIF
            return PeekHeifSize(bytes, size);
#else
            return std::nullopt;
#endif
        case ImageFormat::kJxl:
#if FILTERHOST_WITH_JXL
            return PeekJxlSize(bytes, size);
#else
            return std::nullopt;
#endif
        case ImageFormat::kJp2:
            return PeekJp2(in);
        case ImageFormat::kJ2k:
            return PeekJ2k(in, 0);
    }
    return std::nullopt;
}

std::uint64_t EstimatePictureMemory(const std::uint8_t* bytes, std::size_t size) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::optional<PictureSize> picture = PeekPictureSize(bytes, size);
    // Without a size the decoder will most likely refuse the file soon; a multiple of its
    // length stands for an uncompressed picture.
    std::uint64_t pixels_bytes = std::uint64_t{size} * 4;
    if (picture) {
        // Sides are below 2^32, so the product cannot wrap; an animation holds every frame
        // whole, and the frame count is below 2^32 too, so only the last product can pass.
        const std::uint64_t frame_pixels = picture->width * picture->height;
        const std::uint64_t frames = PeekFrameCount(bytes, size);
        const std::uint64_t pixels = frames > kMax / frame_pixels ? kMax : frame_pixels * frames;
        pixels_bytes =
            pixels > kMax / kBytesPerPixelEstimate ? kMax : pixels * kBytesPerPixelEstimate;
    }
    return pixels_bytes > kMax - size ? kMax : pixels_bytes + size;
}

}  // namespace filterhost
