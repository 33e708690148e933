// HEIC and AVIF through libheif: lossless files decode back exactly and lossy ones closely,
// alpha kept, --quality honoured, the profile, EXIF and XMP carried both ways (exiftool reads
// them back), files made by heif-enc and avifenc read (a grid whole, 10 bits rounded, a
// thumbnail left), the file's own rotation applied once, and damaged files a reason.

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "codecs/image_codec.h"
#include "host_test_support.h"
#include "pipeline/picture_preparation.h"
#include "pixels/orientation.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// The metadata test reads this file; when nothing comes back, it uses an eight-byte profile and
// leaves its exiftool checks out.
constexpr const char* kProfile = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

// Mean colour difference of lossy files at quality 90 on the photo-like picture, chroma halved.
constexpr double kLossyMeanLimit = 6.0;

// One row per file format, so each round-trip test runs the same checks on both. The format
// pointer is also compared by address with what FormatOfContent returns, so it must point at the
// shared format object and not at a copy.
struct Kind {
    const char* name;
    const FormatInfo* format;
    const char* extension;
};
constexpr Kind kKinds[] = {{"HEIC", &kHeicFormat, "heic"}, {"AVIF", &kAvifFormat, "avif"}};

// Lossless callers leave quality at its default, but both options are set on every call.
Bytes EncodeHeifBytes(const Image& image, const Metadata& metadata, const FormatInfo& format,
                      bool lossless, int quality = kDefaultQuality) {
    EncodeOptions options;
    options.lossless = lossless;
    options.quality = quality;
    return EncodeWith(image, metadata, format, options);
}

// Drops the line ending a command prints, so "Cam\n" compares equal to "Cam". The empty check
// comes first because back() on an empty string is undefined, and text made only of line ends
// shrinks to "".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// The arguments go in unquoted so the shell splits them into separate options. The file is wrapped
// in single quotes, so its path may hold spaces but not a single quote.
std::string ExifTool(const std::string& arguments, const std::string& file) {
    return Trimmed(ToolOutput("exiftool -q -q " + arguments + " '" + file + "'"));
}

// The exact half uses a 45 x 31 pattern: with both sides odd, padding the coder adds and the
// decoder fails to crop would show as a wrong size. The lossy half uses the photo-like picture,
// which kLossyMeanLimit is meant for.
TEST(HeifRoundTrip, LosslessIsExactAndLossyClose) {
    for (const Kind& kind : kKinds) {
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (alpha ? ", alpha" : ", opaque"));
            const Picture pattern = PatternPicture(45, 31, alpha);
            const Bytes lossless =
                EncodeHeifBytes(ToImage(pattern), Metadata{}, *kind.format, true);
            EXPECT_EQ(FormatOfContent(lossless.data(), lossless.size()), kind.format);
            Expected<DecodedPicture> exact = DecodeBytes(lossless);
            ASSERT_TRUE(exact.ok()) << exact.reason();
            EXPECT_TRUE(SamePicture(pattern, FromImage(exact->image)));
            EXPECT_TRUE(exact->notes.empty());

            Picture photo = PhotoPicture(64, 48);
            if (alpha) {
                // The alpha comes from a pattern of the same 64 x 48, which gives one sample for
                // each of the 3072 pixels.
                photo.alpha = PatternPicture(64, 48, true).alpha;
            }
            Expected<DecodedPicture> lossy =
                DecodeBytes(EncodeHeifBytes(ToImage(photo), Metadata{}, *kind.format, false));
            ASSERT_TRUE(lossy.ok()) << lossy.reason();
            Picture actual = FromImage(lossy->image);
            // This has to be fatal: the loop below indexes actual.alpha by the length of
            // photo.alpha, and a decoded picture without alpha would be read out of range.
            ASSERT_EQ(actual.has_alpha(), alpha);
            if (alpha) {
                // Lossy alpha is close too; the colours are compared as the eye sees them.
                Picture expected_alpha{64, 48, {}, {}}, actual_alpha{64, 48, {}, {}};
                // Each alpha sample is repeated three times, so 128 becomes the grey 128, 128, 128
                // and ClosePicture can judge alpha with the same limit as colour.
                for (std::size_t i = 0; i < photo.alpha.size(); ++i) {
                    for (int c = 0; c < 3; ++c) {
                        expected_alpha.rgb.push_back(photo.alpha[i]);
                        actual_alpha.rgb.push_back(actual.alpha[i]);
                    }
                }
                EXPECT_TRUE(ClosePicture(expected_alpha, actual_alpha, kLossyMeanLimit));
                // Alpha has been judged by now; emptying it on both sides leaves the last
                // comparison to the colours alone.
                actual.alpha.clear();
                photo.alpha.clear();
            }
            EXPECT_TRUE(ClosePicture(photo, actual, kLossyMeanLimit));
        }
    }
}

// Only file sizes are compared. If the quality were dropped on its way to the encoder, both calls
// would code the same picture with the same settings and the strict less-than would fail.
TEST(HeifRoundTrip, QualityIsHonoured) {
    const Image image = ToImage(PhotoPicture(64, 48));
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Bytes low = EncodeHeifBytes(image, Metadata{}, *kind.format, false, 10);
        const Bytes high = EncodeHeifBytes(image, Metadata{}, *kind.format, false, 95);
        EXPECT_LT(low.size(), high.size());
    }
}

TEST(HeifMetadata, SurvivesItsRoundTripAndExiftoolReadsIt) {
    const Bytes profile = ReadFile(kProfile);
    Metadata metadata;
    // The short fallback serves the byte-for-byte round trip, which does not need a usable
    // profile.
    metadata.icc_profile = profile.empty() ? Bytes{0, 0, 1, 2, 'a', 'c', 's', 'p'} : profile;
    // The exiftool check below expects the Make in these bytes to read as "Cam", so the two must
    // change together.
    metadata.exif = {'M', 'M', 0, 42, 0, 0,   0,   8,   0, 1, 0x01, 0x0F, 0,
                     2,   0,   0, 0,  4, 'C', 'a', 'm', 0, 0, 0,    0,    0};
    metadata.xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
        "xml:lang='x-default'>Harbour</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
        "</x:xmpmeta>";
    TempDir dir;
    for (const Kind& kind : kKinds) {
        for (const bool lossless : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (lossless ? ", lossless" : ", lossy"));
            const Bytes file =
                EncodeHeifBytes(ToImage(PatternPicture(16, 9)), metadata, *kind.format, lossless);
            Expected<DecodedPicture> decoded = DecodeBytes(file);
            ASSERT_TRUE(decoded.ok()) << decoded.reason();
            EXPECT_EQ(decoded->metadata.icc_profile, metadata.icc_profile);
            EXPECT_EQ(decoded->metadata.exif, metadata.exif);
            EXPECT_EQ(decoded->metadata.xmp, metadata.xmp);
            // The real profile is required as well as the tool, because the last check compares
            // what exiftool extracts with it.
            if (HaveTool("exiftool") && !profile.empty()) {
                const std::string path = dir / (std::string("m.") + kind.extension);
                WriteFile(path, file);
                EXPECT_EQ(ExifTool("-s3 -Make", path), "Cam");
                EXPECT_EQ(ExifTool("-s3 -XMP-dc:Title", path), "Harbour");
                // The profile is redirected to a file instead of going through ExifTool(), since
                // Trimmed would cut trailing bytes that happen to equal a line end.
                ToolOutput("exiftool -q -q -b -ICC_Profile '" + path + "' > '" + path + ".icc'");
                EXPECT_TRUE(ReadFile(path + ".icc") == profile) << "exiftool's profile differs";
            }
        }
    }
    // With empty metadata going in, a profile, EXIF or XMP made up by either the encoder or the
    // decoder would show here.
    Expected<DecodedPicture> bare =
        DecodeBytes(EncodeHeifBytes(ToImage(PatternPicture(16, 9)), Metadata{}, kAvifFormat, true));
    ASSERT_TRUE(bare.ok()) << bare.reason();
    EXPECT_TRUE(bare->metadata.icc_profile.empty() && bare->metadata.exif.empty() &&
                bare->metadata.xmp.empty());
}

// A stored picture with the rotation a phone writes: libheif's own encoder puts an irot box in
// for `orientation`, and the EXIF says the same, as in a camera's file.
Bytes RotatedHeic(const Picture& stored, int orientation, const Bytes& exif) {
    // The checks in this function are EXPECT because gtest's fatal ASSERT can only be used in
    // functions returning void, and this one returns the file's bytes.
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code,
              heif_error_Ok);
    // Lossless coding alone does not keep RGB exact. Chroma at 4:4:4 avoids averaging colour
    // between neighbouring pixels, and the matrix and range set further down avoid rounding in a
    // colour conversion. The caller compares pixels exactly, so it depends on all of them.
    heif_encoder_set_lossless(encoder, 1);
    heif_encoder_set_parameter(encoder, "chroma", "444");
    heif_image* image = nullptr;
    heif_image_create(stored.width, stored.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                      &image);
    heif_image_add_plane(image, heif_channel_interleaved, stored.width, stored.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows are copied one at a time because libheif may pad them: a row of the 20-pixel picture
    // holds 60 bytes, but stride can be larger.
    for (std::int32_t y = 0; y < stored.height; ++y) {
        std::memcpy(plane + stride * y, stored.Rgb(0, y), 3 * stored.width);
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    // The GBR matrix stores the three channels themselves instead of YCbCr, and full range keeps 0
    // to 255 unscaled.
    nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
    nclx->full_range_flag = 1;
    // The options hold only this pointer, so nclx must stay alive until the encode call has
    // returned; it is freed at the end with the rest.
    options->output_nclx_profile = nclx;
    heif_image_set_nclx_color_profile(image, nclx);
    // Zero lets the colour description be written to the file, where a decoder finds the matrix
    // and range it needs to undo the coding.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    // The values of heif_orientation are the EXIF ones, 1 to 8, so the number converts directly.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, &handle).code,
              heif_error_Ok);
    // The EXIF is attached to the encoded image through its handle, so this has to come after
    // encoding and before the context is written.
    heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
    Bytes bytes;
    // libheif takes a plain C function pointer, so the lambda cannot capture; the destination
    // arrives as the user pointer passed to heif_context_write. It appends, so data delivered in
    // several pieces would still join up in order.
    heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* out) {
                           auto* b = static_cast<Bytes*>(out);
                           b->insert(b->end(), static_cast<const std::uint8_t*>(data),
                                     static_cast<const std::uint8_t*>(data) + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    EXPECT_EQ(heif_context_write(context, &writer, &bytes).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_nclx_color_profile_free(nclx);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

// EXIF with only an Orientation tag.
Bytes OrientationExif(int orientation) {
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0,
            1,
            0,
            0x12,
            0x01,
            3,
            0,
            1,
            0,
            0,
            0,
            static_cast<std::uint8_t>(orientation),
            0,
            0,
            0,
            0,
            0,
            0,
            0};
}

// Orientation 6 is a quarter turn, so the stored 20 x 12 should come out as 12 x 20. A second turn
// would give 20 x 12 again and no turn would leave it so, which means either mistake fails on size
// alone.
TEST(HeifOrientation, FilesOwnRotationAppliedOnceAndExifReset) {
    const Picture stored = PatternPicture(20, 12);
    Expected<Image> upright = TurnUpright(ToImage(stored), 6);
    ASSERT_TRUE(upright.ok());
    // Both settings expect the same picture: the irot box is part of how the file decodes, so
    // turning auto-orient off does not undo it.
    for (const bool auto_orient : {true, false}) {
        SCOPED_TRACE(auto_orient ? "auto-orient" : "--no-auto-orient");
        const Bytes file = RotatedHeic(stored, 6, OrientationExif(6));
        Expected<DecodedPicture> decoded = DecodeBytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        PictureSettings settings;
        settings.auto_orient = auto_orient;
        ASSERT_TRUE(PrepareInput(*decoded, settings).ok());
        // Turned by the irot box once; the EXIF's 6 neither turns it again nor stays behind.
        EXPECT_TRUE(SamePicture(FromImage(*upright), FromImage(decoded->image)));
        EXPECT_EQ(decoded->metadata.orientation, 1);
#if FILTERHOST_WITH_EXIF
        // The two EXIF blocks differ only in the orientation byte, so equality also shows that the
        // rest was left as it was.
        EXPECT_EQ(decoded->metadata.exif, OrientationExif(1));
#endif
    }
}

// Files made by the reference tools, from a PNG the test writes.
struct MadeFile {
    // Also steers the test: a name containing "alpha" gives the source picture an alpha plane.
    const char* name;
    const char* tool;
    const char* command;  // %in and %out stand for the paths
    bool exact;           // lossless: the pixels are the source's
    int side;             // of the square source; AVIF grid cells are at least 64 pixels a side
    const char* note;     // the decoder's note, or ""
    int bits = 8;         // of the decoded picture: 10 and 12 are kept as 16
};

// A command must contain ".heic" or its output is looked for as ".avif". The 2x2 grid needs a
// 128-pixel source, since half of that is the 64-pixel minimum for a cell.
constexpr MadeFile kMadeFiles[] = {
    {"heif-enc lossy", "heif-enc", "heif-enc -q 90 %in -o %out.heic", false, 64, ""},
    {"heif-enc with a thumbnail", "heif-enc", "heif-enc -q 90 -t 16 %in -o %out.heic", false, 64,
     ""},
    {"heif-enc AVIF", "heif-enc", "heif-enc -A -q 90 %in -o %out.avif", false, 64, ""},
    {"avifenc lossless", "avifenc", "avifenc -l %in %out.avif", true, 64, ""},
    {"avifenc 2x2 grid", "avifenc", "avifenc -l --grid 2x2 %in %out.avif", true, 128, ""},
    {"avifenc stating sRGB", "avifenc", "avifenc --cicp 1/13/6 --min 4 --max 8 %in %out.avif",
     false, 64, ""},
    {"avifenc stating Display P3", "avifenc",
     "avifenc --cicp 12/13/6 --min 4 --max 8 %in %out.avif", false, 64,
     "HEIF colour description (primaries 12, transfer 13) is not sRGB and was not carried"},
    {"avifenc 10 bits", "avifenc", "avifenc -d 10 --min 4 --max 8 %in %out.avif", false, 64, "",
     16},
    {"avifenc 12 bits with alpha", "avifenc", "avifenc -d 12 --min 4 --max 8 %in %out.avif", false,
     64, "", 16},
};

// Replaces each mark until none is left, so "avifenc -l %in %out.avif" gets both paths and keeps
// its extension. The paths must not contain the marks themselves, or the search would keep finding
// them, and the commands leave them unquoted, so they must not contain spaces either.
std::string Substituted(std::string text, const std::string& in, const std::string& out) {
    for (const auto& [key, value] : {std::pair{"%in", in}, std::pair{"%out", out}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
            text.replace(at, std::strlen(key), value);
        }
    }
    return text;
}

TEST(HeifMadeByTools, EachReadsAsItsSource) {
    TempDir dir;
    for (const MadeFile& made : kMadeFiles) {
        SCOPED_TRACE(made.name);
        if (!HaveTool(made.tool)) {
            std::printf("skipped %s: %s is not installed\n", made.name, made.tool);
            continue;
        }
        const bool alpha = std::strstr(made.name, "alpha") != nullptr;
        Picture source = PhotoPicture(made.side, made.side);
        if (alpha) {
            source.alpha = PatternPicture(made.side, made.side, true).alpha;
        }
        const std::string in = dir / "source.png";
        WriteFile(in, Encode(source, kPngFormat));
        // The row's index makes the name (made0, made1 and so on), so a tool that writes nothing
        // cannot pass on an earlier row's output.
        const std::string out = dir / ("made" + std::to_string(&made - kMadeFiles));
        ToolOutput(Substituted(made.command, in, out) + " >/dev/null 2>&1");
        const std::string path =
            out +
            (std::string(made.command).find(".heic") != std::string::npos ? ".heic" : ".avif");
        const Bytes file = ReadFile(path);
        // Being fatal, this ends the whole test, including the rows still to come.
        ASSERT_FALSE(file.empty()) << made.command << " wrote nothing";
        Expected<DecodedPicture> decoded = DecodeBytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        // The sides catch a wrong choice of image: the thumbnail row would give 16 instead of 64,
        // and a single grid tile 64 instead of 128.
        EXPECT_EQ(decoded->image.width(), made.side);
        EXPECT_EQ(decoded->image.height(), made.side);
        EXPECT_EQ(decoded->image.has_alpha(), alpha);
        EXPECT_EQ(decoded->image.bits_per_sample(), made.bits);
        Picture actual = FromImage(decoded->image);
        Picture expected = source;
        if (made.exact) {
            EXPECT_TRUE(SamePicture(expected, actual));
        } else {
            // Lossy rows compare colours only; that alpha is present or absent as expected was
            // checked above.
            actual.alpha.clear();
            expected.alpha.clear();
            EXPECT_TRUE(ClosePicture(expected, actual, kLossyMeanLimit));
        }
        // An empty note means an empty list, so an unexpected note from the decoder fails the row
        // too.
        const std::vector<std::string> notes =
            *made.note ? std::vector<std::string>{made.note} : std::vector<std::string>{};
        EXPECT_EQ(decoded->notes, notes);
    }
}

}  // namespace

// Makes its damaged files from two good ones, by cutting them short or by renaming four-letter
// codes in place. It sits outside the unnamed namespace so that other test sources can call it.
FormatBadFiles HeifBadFiles() {
    const Bytes heic =
        EncodeHeifBytes(ToImage(PhotoPicture(64, 48)), Metadata{}, kHeicFormat, false);
    const Bytes avif =
        EncodeHeifBytes(ToImage(PatternPicture(64, 48, true)), Metadata{}, kAvifFormat, true);
    // n must not exceed the size of b, as the end iterator is not checked.
    const auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    // The primary item box renamed: the file has boxes but no primary image.
    const auto without_primary = [](Bytes b) {
        // Written as i + 4 <= size because size - 4 would wrap around for input shorter than four
        // bytes.
        for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
            if (std::memcmp(b.data() + i, "pitm", 4) == 0) {
                // The new name has the same length, so box sizes and file offsets stay right and
                // the missing primary item is the only damage. Readers of this container format
                // skip "free" boxes.
                std::memcpy(b.data() + i, "free", 4);
            }
        }
        return b;
    };
    // The image item's coding renamed, as a file of a coding libheif lacks would be.
    const auto unknown_coding = [](Bytes b) {
        for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
            if (std::memcmp(b.data() + i, "hvc1", 4) == 0) {
                // Again four letters for four, so the file's structure still parses and the coding
                // name is what fails.
                std::memcpy(b.data() + i, "zzz1", 4);
            }
        }
        return b;
    };
    ImageLimits limits;
    // This is 599 for a picture of 600 pixels, the smallest excess, so a limit check that is off
    // by one lets it through.
    limits.max_pixels = 30 * 20 - 1;
    // Only the common start of the message, as the rest depends on the damage.
    const std::string reason = "cannot read HEIF: ";
    return {
        .damaged =
            {
                {"file type box only", cut(heic, 24), reason},
                {"HEIC cut short", cut(heic, heic.size() / 2), reason},
                {"AVIF cut short", cut(avif, avif.size() - 10), reason},
                {"no primary image", without_primary(heic), reason},
                {"unknown coding", unknown_coding(heic), reason},
            },
        .too_large = {{"AVIF of 30 x 20",
                       EncodeHeifBytes(ToImage(PatternPicture(30, 20)), Metadata{}, kAvifFormat,
                                       true),
                       limits}},
        .runs = {{"bad.heic", cut(heic, heic.size() / 2), "out.png", reason}},
    };
}

}  // namespace filterhost::test
