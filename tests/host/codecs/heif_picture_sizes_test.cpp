// The pictures libheif would build for a HEIF file, checked before it builds them: the sizes
// the streams declare are read as the decoders read them, and a file whose streams or canvas
// declare more than its boxes state is refused with a reason, whatever its size on disk.

#include "codecs/heif_picture_sizes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/coded_picture_size.h"
#include "codecs/heif_items.h"
#include "codecs/image_codec.h"
#include "host_test_support.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

Bytes EncodeHeif(const Picture& picture, const FormatInfo& format) {
    EncodeOptions options;
    options.quality = 50;
    return EncodeWith(ToImage(picture), Metadata{}, format, options);
}

std::optional<StoredSize> CodedSizeOf(const Bytes& file) {
    Expected<HeifItems> items = HeifItems::Read(file.data(), file.size());
    EXPECT_TRUE(items.ok()) << items.reason();
    if (!items) {
        return std::nullopt;
    }
    // libheif writes a HEIC smaller than its encoder's 64 x 64 as a grid of one tile.
    const HeifItem* primary = items->Find(items->primary());
    if (primary != nullptr && primary->type == FourCc("grid")) {
        const std::vector<std::uint32_t> tiles = items->ReferencedBy(FourCc("dimg"), primary->id);
        primary = tiles.empty() ? nullptr : items->Find(tiles[0]);
    }
    EXPECT_NE(primary, nullptr);
    if (primary == nullptr) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> stream = items->Data(*primary).value_or(Bytes{});
    return primary->type == FourCc("av01") ? LargestAv1Size(primary->config, stream)
                                           : LargestHevcSize(primary->config, stream);
}

TEST(HeifCodedSize, ReadFromTheStreamAsTheDecoderSeesIt) {
    struct Case {
        const char* name;
        const FormatInfo* format;
        bool alpha;
        std::uint32_t width, height;  // coded, for a 45 x 31 picture
    };
    // libheif's HEIC is one 64 x 64 tile; AV1 codes the size itself.
    const Case cases[] = {{"HEIC", &kHeicFormat, false, 64, 64},
                          {"AVIF", &kAvifFormat, false, 45, 31},
                          {"AVIF with alpha", &kAvifFormat, true, 45, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<StoredSize> coded =
            CodedSizeOf(EncodeHeif(PatternPicture(45, 31, c.alpha), *c.format));
        ASSERT_TRUE(coded.has_value());
        EXPECT_EQ(coded->width, c.width);
        EXPECT_EQ(coded->height, c.height);
    }
}

// Bits most significant first, for parameter sets written by hand.
class BitWriter {
  public:
    void Bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bit_ % 8 == 0) {
                bytes_.push_back(0);
            }
            const std::uint64_t bit = i < 64 ? (value >> i) & 1 : 0;  // long runs are zeros
            bytes_.back() |= static_cast<std::uint8_t>(bit << (7 - bit_ % 8));
            ++bit_;
        }
    }
    void Golomb(std::uint32_t value) {
        const std::uint64_t coded = std::uint64_t{value} + 1;
        int length = 0;
        while ((coded >> length) > 1) {
            ++length;
        }
        Bits(0, length);
        Bits(coded, length + 1);
    }
    Bytes bytes() const { return bytes_; }

  private:
    Bytes bytes_;
    int bit_ = 0;
};

// The branches of the headers that encoders here leave out: sub-layers and emulation
// prevention in HEVC, timing, a decoder model and several operating points in AV1.
TEST(HeifCodedSize, ReadThroughEveryOptionalField) {
    BitWriter sps;
    sps.Bits(0, 4);
    sps.Bits(2, 3);  // three sub-layers
    sps.Bits(1, 1);
    sps.Bits(0, 96);  // a general profile of zeros, so the NAL needs emulation prevention
    sps.Bits(0b11, 2);
    sps.Bits(0b01, 2);
    sps.Bits(0, 12);  // reserved, up to eight sub-layers
    sps.Bits(0, 88 + 8);
    sps.Bits(0x5A, 8);
    sps.Golomb(0);
    sps.Golomb(3);  // 4:4:4, so separate_colour_plane_flag follows
    sps.Bits(0, 1);
    sps.Golomb(4032);
    sps.Golomb(3024);
    sps.Bits(1, 1);
    const Bytes payload_bits = sps.bytes();
    Bytes nal;
    nal.reserve(2 * payload_bits.size() + 2);
    nal.push_back(0x42);  // NAL unit type 33
    nal.push_back(0x01);
    int zeros = 0;
    for (const std::uint8_t byte : payload_bits) {
        if (zeros == 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    Bytes stream(4 + nal.size());
    stream[3] = static_cast<std::uint8_t>(nal.size());
    std::copy(nal.begin(), nal.end(), stream.begin() + 4);
    const std::optional<StoredSize> hevc = LargestHevcSize({}, stream);
    ASSERT_TRUE(hevc.has_value());
    EXPECT_EQ(hevc->width, 4032u);
    EXPECT_EQ(hevc->height, 3024u);

    BitWriter header;
    header.Bits(0, 3);
    header.Bits(0, 1);
    header.Bits(0, 1);  // the full header
    header.Bits(1, 1);  // timing info
    header.Bits(1001, 32);
    header.Bits(60000, 32);
    header.Bits(1, 1);
    header.Bits(0b00101, 5);  // num_ticks_per_picture_minus_1 = 4, variable-length
    header.Bits(1, 1);        // a decoder model, with 10-bit buffer delays
    header.Bits(9, 5);
    header.Bits(1001, 32);
    header.Bits(31, 5);
    header.Bits(31, 5);
    header.Bits(1, 1);  // initial display delays
    header.Bits(1, 5);  // two operating points
    for (int point = 0; point < 2; ++point) {
        header.Bits(0x103, 12);
        header.Bits(8 + point, 5);  // past 7, so a tier bit follows
        header.Bits(1, 1);
        header.Bits(1, 1);
        header.Bits(0x2AA, 10);
        header.Bits(0x155, 10);
        header.Bits(0, 1);
        header.Bits(1, 1);
        header.Bits(9, 4);
    }
    header.Bits(15, 4);
    header.Bits(11, 4);
    header.Bits(4031, 16);
    header.Bits(3023, 12);
    header.Bits(0, 8);  // the rest of the header, which the size does not need
    const Bytes payload = header.bytes();
    // A temporal delimiter, then a sequence header with its size.
    Bytes obus(4 + payload.size());
    obus[0] = 0x12;
    obus[2] = 0x0A;
    obus[3] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), obus.begin() + 4);
    const std::optional<StoredSize> av1 = LargestAv1Size({}, obus);
    ASSERT_TRUE(av1.has_value());
    EXPECT_EQ(av1->width, 4032u);
    EXPECT_EQ(av1->height, 3024u);
}

// Overwrites the first run of bytes equal to `from` with `to`; false when there is none.
bool Replace(Bytes& bytes, const std::vector<std::uint8_t>& from,
             const std::vector<std::uint8_t>& to) {
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (at == bytes.end()) {
        return false;
    }
    std::copy(to.begin(), to.end(), at);
    return true;
}

// An 'ispe' property's body (version, flags and both sides) for `width` x `height`.
std::vector<std::uint8_t> StatedSizeBytes(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> body = {'i', 's', 'p', 'e', 0, 0, 0, 0};
    for (const std::uint32_t side : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            body.push_back(static_cast<std::uint8_t>(side >> shift));
        }
    }
    return body;
}

// A grid's item bytes: version 0, 16-bit sides, rows and columns less one, then the canvas.
std::vector<std::uint8_t> GridBytes(int rows, int columns, int width, int height) {
    return {0,
            0,
            static_cast<std::uint8_t>(rows - 1),
            static_cast<std::uint8_t>(columns - 1),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(width),
            static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(height)};
}

TEST(HeifPictureSizes, MoreThanTheBoxesStateIsRefusedBeforeDecoding) {
    struct Case {
        const char* name;
        Bytes file;
        std::string reason;
    };
    std::vector<Case> cases;
    // Stated sizes shrunk under the coded 200 x 100: the decoder would allocate for the stream.
    for (const FormatInfo* row : {&kHeicFormat, &kAvifFormat}) {
        const FormatInfo& format = *row;
        Bytes file = EncodeHeif(PatternPicture(200, 100), format);
        ASSERT_TRUE(Replace(file, StatedSizeBytes(200, 100), StatedSizeBytes(64, 32)));
        cases.push_back({&format == &kHeicFormat ? "HEIC stream past its stated size"
                                                 : "AVIF stream past its stated size",
                         file,
                         "its coded picture of 200 x " +
                             std::string(&format == &kHeicFormat ? "104" : "100") +
                             " is larger than the image's stated 64 x 32"});
    }
    // A second meta box after the first: readers differ on which is the file's.
    {
        const Bytes file = EncodeHeif(PatternPicture(20, 10), kHeicFormat);
        const std::size_t meta = static_cast<std::size_t>(
            std::search(file.begin(), file.end(), std::begin("meta"), std::begin("meta") + 4) -
            file.begin() - 4);
        const std::size_t length = std::size_t{file[meta]} << 24 | file[meta + 1] << 16 |
                                   file[meta + 2] << 8 | file[meta + 3];
        const auto at = file.begin() + static_cast<std::ptrdiff_t>(meta);
        const auto end = at + static_cast<std::ptrdiff_t>(length);
        Bytes twice;
        std::copy(file.begin(), end, std::back_inserter(twice));
        std::copy(at, end, std::back_inserter(twice));
        std::copy(end, file.end(), std::back_inserter(twice));
        cases.push_back({"two meta boxes", twice, "it has more than one meta box"});
    }
    if (HaveTool("avifenc")) {
        TempDir dir;
        const std::string in = dir / "source.png";
        WriteFile(in, Encode(PatternPicture(128, 128), kPngFormat));
        ToolOutput("avifenc -l --grid 2x2 '" + in + "' '" + (dir / "grid.avif") +
                   "' >/dev/null 2>&1");
        const Bytes grid = ReadFile(dir / "grid.avif");
        ASSERT_TRUE(DecodeBytes(grid).ok());
        Bytes canvas = grid;
        ASSERT_TRUE(Replace(canvas, GridBytes(2, 2, 128, 128), GridBytes(2, 2, 4000, 4000)));
        cases.push_back({"grid canvas past its stated size", canvas,
                         "its canvas of 4000 x 4000 is larger than the image's stated 128 x 128"});
        Bytes tiles = grid;
        ASSERT_TRUE(Replace(tiles, GridBytes(2, 2, 128, 128), GridBytes(2, 2, 64, 64)));
        ASSERT_TRUE(Replace(tiles, StatedSizeBytes(128, 128), StatedSizeBytes(64, 64)));
        cases.push_back(
            {"tiles past the canvas", tiles,
             "its 2 x 2 tiles of 64 x 64 reach a tile or more past its 64 x 64 canvas"});
    } else {
        std::printf("skipped the grid cases: avifenc is not installed\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expected<DecodedPicture> decoded = DecodeBytes(c.file);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.reason(), "cannot read HEIF: " + c.reason);
    }
}

TEST(HeifItemsReading, DamagedMetaIsAReason) {
    const Bytes file = EncodeHeif(PatternPicture(20, 10), kHeicFormat);
    const auto meta =
        std::search(file.begin(), file.end(), std::begin("meta"), std::begin("meta") + 4);
    ASSERT_NE(meta, file.end());
    // Every cut inside the meta box: a reason each, never a read past the cut.
    for (std::size_t end = static_cast<std::size_t>(meta - file.begin()) + 4; end < file.size();
         ++end) {
        Expected<HeifItems> items = HeifItems::Read(file.data(), end);
        if (items) {
            const HeifItem* primary = items->Find(items->primary());
            if (primary != nullptr) {
                const std::optional<Bytes> data = items->Data(*primary);
                EXPECT_EQ(data.has_value(), items->DataSize(*primary).has_value());
            }
        } else {
            EXPECT_FALSE(items.reason().empty());
        }
    }
}

}  // namespace
}  // namespace filterhost::test
