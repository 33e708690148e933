// filterhost.exe keeps what a photo carries, as the Linux host does: a JPEG, PNG or TIFF with
// orientation 6 (in EXIF, with a preview directory, or TIFF's own tag), a colour profile,
// 150 dpi, a comment, XMP and IPTC (made by make_pictures.py) comes out upright, with each of
// them, into JPEG, PNG and TIFF; EXIF wherever the input has it, TIFF's own tags not being
// EXIF. The outputs are read back with the host's byte-level parsers, which
// the Linux tests check against libjpeg, libpng, libtiff and exiftool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "exe_test_support.h"
#include "metadata/exif_in_place.h"
#include "metadata/photoshop_resources.h"

namespace {

using namespace exe_test;
using filterhost::DecodedPicture;
using filterhost::Metadata;

const fs::path kPictures = FORMATS_TEST_PICTURES;

// What make_pictures.py puts in the tagged pictures.
constexpr const char* kTitle = "ripple title";
constexpr const char* kKeyword = "ripple keyword";
constexpr const char* kComment = "ripple comment";
constexpr const char* kModel = "Ripple Camera";
constexpr const char* kTaken = "2024:05:06 07:08:09";

bool Contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Whether a comment is there, as a JPEG comment or as a PNG "Comment" text.
bool HasComment(const Metadata& metadata) {
    return std::find(metadata.comments.begin(), metadata.comments.end(), kComment) !=
               metadata.comments.end() ||
           std::any_of(metadata.texts.begin(), metadata.texts.end(), [](const auto& text) {
               return text.keyword == "Comment" && text.text == kComment;
           });
}

// IFD0's link to the next directory (the preview), from a little-endian EXIF block.
std::optional<std::uint32_t> NextDirectory(const std::vector<std::uint8_t>& exif) {
    const auto read = [&](std::size_t at, int size) -> std::optional<std::uint32_t> {
        if (at + static_cast<std::size_t>(size) > exif.size()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i) {
            value = value << 8 | exif[at + static_cast<std::size_t>(i)];
        }
        return value;
    };
    const std::optional<std::uint32_t> first = read(4, 4);
    const std::optional<std::uint32_t> count = first ? read(*first, 2) : std::nullopt;
    return count ? read(*first + 2 + 12 * *count, 4) : std::nullopt;
}

struct MetadataCase {
    const char* input;
    const char* output;
    bool exif;  // whether the output carries EXIF
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.input << "_to_" << c.output; }

class WindowsMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(WindowsMetadata, IsKeptAsOnLinux) {
    const MetadataCase& c = GetParam();
    const fs::path folder =
        FreshFolder(fs::path("metadata") / (std::string(c.input) + "_" + c.output));
    const std::string input = std::string("in") + fs::path(c.input).extension().string();
    fs::copy_file(kPictures / c.input, folder / input);
    const RunResult result = RunProgram(Filterhost(), {input, c.output}, folder);
    ASSERT_EQ(result.exit_code, 0u) << result;

    const Bytes file = ReadFile(folder / c.output);
    filterhost::Expected<DecodedPicture> decoded =
        filterhost::DecodeImage(file.data(), file.size(), filterhost::ImageLimits{});
    ASSERT_TRUE(decoded) << decoded.reason();
    const Metadata& metadata = decoded->metadata;

    // Stored 61 x 47 with orientation 6: upright it is 47 x 61.
    EXPECT_EQ(decoded->image.width(), 47);
    EXPECT_EQ(decoded->image.height(), 61);
    EXPECT_EQ(metadata.orientation, 1) << "orientation after turning upright";
    if (c.exif) {
        ASSERT_FALSE(metadata.exif.empty()) << "EXIF dropped";
        std::vector<std::uint8_t> exif = metadata.exif;
        const filterhost::Expected<filterhost::ExifFacts> facts =
            filterhost::EditExifInPlace(exif, false, 47, 61);
        ASSERT_TRUE(facts) << facts.reason();
        EXPECT_EQ(facts->orientation, 1) << "EXIF orientation after turning upright";
        EXPECT_TRUE(Contains(metadata.exif, kModel)) << "camera model lost from the EXIF";
        EXPECT_TRUE(Contains(metadata.exif, kTaken)) << "the EXIF directory's date lost";
        EXPECT_EQ(NextDirectory(metadata.exif), std::optional<std::uint32_t>(0))
            << "the preview directory is still linked";
    } else {
        EXPECT_TRUE(metadata.exif.empty());
    }
    EXPECT_EQ(metadata.icc_profile, ReadFile(kPictures / "profile.icc")) << "colour profile";
    EXPECT_NE(metadata.xmp.find(kTitle), std::string::npos) << "XMP: " << metadata.xmp;
    EXPECT_TRUE(Contains(filterhost::IptcRecord(metadata.photoshop), kKeyword))
        << "IPTC keyword; Photoshop block of " << metadata.photoshop.size() << " bytes";
    EXPECT_TRUE(HasComment(metadata)) << "comment";
    ASSERT_TRUE(metadata.resolution) << "resolution dropped";
    const std::optional<double> x = metadata.resolution->XPerMetre();
    const std::optional<double> y = metadata.resolution->YPerMetre();
    ASSERT_TRUE(x && y) << "resolution without a unit";
    // 150 per inch, to PNG's whole pixels per metre and back.
    EXPECT_NEAR(*x, 150 / 0.0254, 1.0);
    EXPECT_NEAR(*y, 150 / 0.0254, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Photos, WindowsMetadata,
                         ::testing::Values(MetadataCase{"tagged.jpg", "out.jpg", true},
                                           MetadataCase{"tagged.jpg", "out.png", true},
                                           MetadataCase{"tagged.jpg", "out.tif", true},
                                           MetadataCase{"tagged.png", "out.jpg", true},
                                           MetadataCase{"tagged.png", "out.png", true},
                                           MetadataCase{"tagged.png", "out.tif", true},
                                           MetadataCase{"tagged.tif", "out.jpg", false},
                                           MetadataCase{"tagged.tif", "out.png", false},
                                           MetadataCase{"tagged.tif", "out.tif", false}),
                         [](const auto& info) {
                             std::string name =
                                 std::string(info.param.input) + "_to_" + info.param.output;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A TIFF's EXIF is read back too: through a TIFF and out again, the photo keeps its camera
// and date, the output's EXIF upright and its stored sides the turned picture's.
TEST(WindowsMetadataThroughTiff, KeepsTheCameraAndDate) {
    const fs::path folder = FreshFolder("metadata_through_tiff");
    fs::copy_file(kPictures / "tagged.jpg", folder / "in.jpg");
    for (const char* output : {"back.jpg", "back.tif"}) {
        SCOPED_TRACE(output);
        RunResult result = RunProgram(Filterhost(), {"--overwrite", "in.jpg", "mid.tif"}, folder);
        ASSERT_EQ(result.exit_code, 0u) << result;
        result = RunProgram(Filterhost(), {"mid.tif", output}, folder);
        ASSERT_EQ(result.exit_code, 0u) << result;
        EXPECT_EQ(result.err, "");
        const Bytes file = ReadFile(folder / output);
        filterhost::Expected<DecodedPicture> decoded =
            filterhost::DecodeImage(file.data(), file.size(), filterhost::ImageLimits{});
        ASSERT_TRUE(decoded) << decoded.reason();
        const Metadata& metadata = decoded->metadata;
        EXPECT_TRUE(Contains(metadata.exif, kModel)) << "camera model lost";
        EXPECT_TRUE(Contains(metadata.exif, kTaken)) << "date taken lost";
        EXPECT_EQ(filterhost::ExifOrientation(metadata.exif), 1);
        EXPECT_EQ(decoded->image.width(), 47);
        EXPECT_EQ(decoded->image.height(), 61);
    }
}

// --strip leaves none of it.
TEST(WindowsMetadataStrip, LeavesNothing) {
    for (const char* output : {"out.jpg", "out.png", "out.tif"}) {
        const fs::path folder = FreshFolder(fs::path("metadata_strip") / output);
        fs::copy_file(kPictures / "tagged.jpg", folder / "in.jpg");
        const RunResult result = RunProgram(Filterhost(), {"--strip", "in.jpg", output}, folder);
        ASSERT_EQ(result.exit_code, 0u) << result;
        const Bytes file = ReadFile(folder / output);
        filterhost::Expected<DecodedPicture> decoded =
            filterhost::DecodeImage(file.data(), file.size(), filterhost::ImageLimits{});
        ASSERT_TRUE(decoded) << decoded.reason();
        EXPECT_TRUE(decoded->metadata.empty()) << output << " still carries metadata";
        EXPECT_FALSE(Contains(file, kModel)) << output;
    }
}

}  // namespace
