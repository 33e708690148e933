// What happens to a decoded picture before the filter: turned upright by its orientation, its
// EXIF, XMP and colour profile checked and edited, everything dropped by --strip.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "metadata/metadata_limit.h"
#include "pipeline/picture_preparation.h"
#include "pixels/orientation.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// ---- turning upright ----------------------------------------------------------------------

// A 3 x 2 picture whose pixels are labelled a to f in the red channel, row by row:
//   a b c
//   d e f
Image Labelled(bool with_alpha) {
    Picture picture;
    picture.width = 3;
    picture.height = 2;
    for (char label = 'a'; label <= 'f'; ++label) {
        picture.rgb.insert(picture.rgb.end(), {static_cast<std::uint8_t>(label), 1, 2});
        if (with_alpha) {
            picture.alpha.push_back(static_cast<std::uint8_t>(label + 100));
        }
    }
    return ToImage(picture);
}

// The picture's labels row by row, rows separated by '/'.
std::string Labels(const Image& image) {
    std::string text;
    for (std::int32_t y = 0; y < image.height(); ++y) {
        text += y > 0 ? "/" : "";
        for (std::int32_t x = 0; x < image.width(); ++x) {
            text += static_cast<char>(image.Row(y)[3 * x]);
        }
    }
    return text;
}

struct OrientationCase {
    int orientation;
    const char* upright;  // what a viewer shows for the stored picture above
};

// As the EXIF standard draws them: 6 is stored turned a quarter anticlockwise, so the viewer
// turns it clockwise; 8 the other way; 5 and 7 are the two transposes.
constexpr OrientationCase kOrientations[] = {
    {1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"},  {4, "def/abc"},
    {5, "ad/be/cf"}, {6, "da/eb/fc"}, {7, "fc/eb/da"}, {8, "cf/be/ad"},
    {0, "abc/def"},  {9, "abc/def"},  // not orientations: left as stored
};

TEST(TurnUpright, EveryOrientation) {
    for (const OrientationCase& c : kOrientations) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        Image stored = Labelled(true);
        stored.set_grey(true);
        Expected<Image> upright = TurnUpright(std::move(stored), c.orientation);
        ASSERT_TRUE(upright.ok()) << upright.reason();
        EXPECT_EQ(Labels(*upright), c.upright);
        EXPECT_TRUE(upright->is_grey());
        ASSERT_TRUE(upright->has_alpha());
        // The alpha plane moves with the colours.
        for (std::int32_t y = 0; y < upright->height(); ++y) {
            for (std::int32_t x = 0; x < upright->width(); ++x) {
                EXPECT_EQ(upright->AlphaRow(y)[x], upright->Row(y)[3 * x] + 100)
                    << "at (" << x << ", " << y << ")";
            }
        }
    }
}

// ---- EXIF, XMP and profiles -----------------------------------------------------------------

// A camera's EXIF block as exiftool writes it: orientation 6 (stored on its side), the camera,
// a date, a GPS position, the pixel size and a preview image.
Bytes CameraExif(const TempDir& dir, int orientation = 6) {
    const std::string preview = dir / "preview.jpg";
    WriteFile(preview, Encode(PatternPicture(8, 6), kJpegFormat));
    const std::string exif = dir / "camera.exif";
    ToolOutput("exiftool -q -o '" + exif + "' -Orientation#=" + std::to_string(orientation) +
               " -Make=TestCam -Model='Model 1' -DateTimeOriginal='2024:05:06 07:08:09'"
               " -GPSLatitude=48.5 -GPSLatitudeRef=N -ExifImageWidth=3 -ExifImageHeight=2"
               " '-ThumbnailImage<=" +
               preview + "'");
    return ReadFile(exif);
}

// exiftool's reading of an EXIF block, one "Tag: value" a line.
std::string ExifTags(const TempDir& dir, const Bytes& exif) {
    const std::string file = dir / "check.exif";
    WriteFile(file, exif);
    return ToolOutput(
        "exiftool -s -s -n -Orientation -Make -Model -DateTimeOriginal -GPSLatitude"
        " -ExifImageWidth -ExifImageHeight -ThumbnailLength '" +
        file + "'");
}

DecodedPicture PictureWith(Metadata metadata) {
    return DecodedPicture{Labelled(false), std::move(metadata), {}};
}

TEST(PrepareInput, TurnsACameraPictureUprightAndCleansItsExif) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    TempDir dir;
    Metadata metadata;
    metadata.exif = CameraExif(dir);
    ASSERT_NE(ExifTags(dir, metadata.exif).find("ThumbnailLength"), std::string::npos);
    metadata.resolution = Resolution{Resolution::Unit::kInch, 300, 72};
    DecodedPicture picture = PictureWith(metadata);
    ASSERT_TRUE(PrepareInput(picture, PictureSettings{}).ok());

    EXPECT_EQ(Labels(picture.image), "da/eb/fc");
    EXPECT_EQ(picture.metadata.orientation, 1);
    EXPECT_EQ(picture.metadata.resolution->x, 72);  // the sides swapped, so did the density
    EXPECT_EQ(picture.metadata.resolution->y, 300);
    // exiftool's block gives 72 dpi; the file's own density wins.
    EXPECT_EQ(picture.notes,
              std::vector<std::string>{"the EXIF resolution (72 x 72 per inch) differs from the "
                                       "file's own (300 x 72 per inch); kept the file's own"});
    // Everything the camera said, but upright and without the unfiltered preview.
    EXPECT_EQ(ExifTags(dir, picture.metadata.exif),
              "Orientation: 1\nMake: TestCam\nModel: Model 1\n"
              "DateTimeOriginal: 2024:05:06 07:08:09\nGPSLatitude: 48.5\n"
              "ExifImageWidth: 2\nExifImageHeight: 3\n");
}

TEST(PrepareInput, WithoutAutoOrientKeepsThePixelsAndTheTagButNotThePreview) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    TempDir dir;
    Metadata metadata;
    metadata.exif = CameraExif(dir, 8);
    metadata.xmp = "<x:xmpmeta><tiff:Orientation>8</tiff:Orientation></x:xmpmeta>";
    DecodedPicture picture = PictureWith(metadata);
    PictureSettings settings;
    settings.auto_orient = false;
    ASSERT_TRUE(PrepareInput(picture, settings).ok());

    EXPECT_EQ(Labels(picture.image), "abc/def");
    EXPECT_EQ(picture.metadata.orientation, 8);
    EXPECT_EQ(picture.metadata.xmp, metadata.xmp);
    EXPECT_EQ(ExifTags(dir, picture.metadata.exif),
              "Orientation: 8\nMake: TestCam\nModel: Model 1\n"
              "DateTimeOriginal: 2024:05:06 07:08:09\nGPSLatitude: 48.5\n"
              "ExifImageWidth: 3\nExifImageHeight: 2\n");
}

TEST(PrepareInput, TheDecodersOrientationCountsWhenThereIsNoExif) {
    Metadata metadata;
    metadata.orientation = 3;  // as a TIFF's own tag gives it
    DecodedPicture picture = PictureWith(metadata);
    ASSERT_TRUE(PrepareInput(picture, PictureSettings{}).ok());
    EXPECT_EQ(Labels(picture.image), "fed/cba");
    EXPECT_EQ(picture.metadata.orientation, 1);
}

TEST(PrepareInput, StripDropsEverythingButStillTurnsThePicture) {
    Metadata metadata;
    metadata.orientation = 6;
    metadata.xmp = "<x:xmpmeta></x:xmpmeta>";
    metadata.comments = {"a comment"};
    metadata.texts = {TextEntry{"Title", "a title", false, "", ""}};
    metadata.resolution = Resolution{Resolution::Unit::kInch, 72, 72};
    metadata.png_colour.gamma = 45455;
    DecodedPicture picture = PictureWith(metadata);
    PictureSettings settings;
    settings.keep = KeptMetadata{false, false, false, false, false, false};
    ASSERT_TRUE(PrepareInput(picture, settings).ok());
    EXPECT_EQ(Labels(picture.image), "da/eb/fc");
    EXPECT_TRUE(picture.metadata.empty());
}

// A minimal well-formed profile: a 128-byte header, `tags` tag entries and their data.
Bytes IccProfile(std::uint32_t declared_size = 0, bool signature = true,
                 std::uint32_t tag_offset = 144, std::uint32_t tag_size = 4) {
    Bytes profile(148, 0);
    const auto put = [&profile](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            profile[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        }
    };
    put(0, declared_size != 0 ? declared_size : 148);
    std::copy_n("RGB ", 4, profile.begin() + 16);
    if (signature) {
        std::copy_n("acsp", 4, profile.begin() + 36);
    }
    put(128, 1);
    std::copy_n("wtpt", 4, profile.begin() + 132);
    put(136, tag_offset);
    put(140, tag_size);
    return profile;
}

struct DamagedBlock {
    const char* name;
    Metadata metadata;
    const char* note;  // part of the note that says why it went
};

std::vector<DamagedBlock> DamagedBlocks() {
    const auto with = [](auto set) {
        Metadata metadata;
        set(metadata);
        return metadata;
    };
    Bytes truncated_ifd = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0x7F};  // 32767 entries promised
    // Little-endian EXIF whose first directory has `entries` entries of tag 0xC000 onwards,
    // each `count` bytes at one offset, followed by that many bytes.
    [[maybe_unused]] const auto exif_of = [](std::uint32_t entries, std::uint32_t count) {
        Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const auto put = [&](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                exif.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        };
        const std::uint32_t data_at = 8 + 2 + 12 * entries + 4;
        put(entries, 2);
        for (std::uint32_t i = 0; i < entries; ++i) {
            put(0xC000 + i, 2);
            put(7, 2);  // UNDEFINED
            put(count, 4);
            put(count > 4 ? data_at : 0, 4);
        }
        put(0, 4);
        exif.resize(exif.size() + (count > 4 ? count : 0), 0x42);
        return exif;
    };
    std::vector<DamagedBlock> blocks = {
        {"exif_no_tiff_header",
         with([](Metadata& m) { m.exif = {'J', 'U', 'N', 'K', 0, 0, 0, 0, 1}; }),
         "no valid TIFF header"},
        {"exif_ifd_past_end", with([](Metadata& m) { m.exif = {'M', 'M', 0, 42, 0, 0, 1, 0}; }),
         "first directory lies outside it"},
        {"exif_ifd_cut_short", with([&](Metadata& m) { m.exif = truncated_ifd; }),
         "first directory is cut short"},
        {"xmp_not_utf8", with([](Metadata& m) { m.xmp = "<x:xmpmeta>\xC3\x28</x:xmpmeta>"; }),
         "not UTF-8"},
        {"xmp_cut_short", with([](Metadata& m) { m.xmp = "<x:xmpmeta><rdf:RDF>"; }),
         "no whole x:xmpmeta"},
        {"icc_too_short", with([](Metadata& m) { m.icc_profile = Bytes(100, 0); }), "too short"},
        {"icc_no_signature", with([](Metadata& m) { m.icc_profile = IccProfile(0, false); }),
         "'acsp'"},
        {"icc_longer_than_given", with([](Metadata& m) { m.icc_profile = IccProfile(4000); }),
         "says it has 4000 bytes"},
        {"icc_tag_outside", with([](Metadata& m) { m.icc_profile = IccProfile(0, true, 146, 4); }),
         "outside the profile"},
    };
#if FILTERHOST_WITH_EXIF
    // Limits of exiv2, which rebuilds the block; the in-place editor reads such blocks.
    const DamagedBlock exiv2_limits[] = {
        // exiv2 would copy the shared bytes once for each entry: 9 MiB from 3.
        {"exif_entries_sharing_bytes", with([&](Metadata& m) { m.exif = exif_of(3, 3 << 20); }),
         "EXIF block's entries claim 9 MiB between them, past the 8 MiB"},
        // exiv2 takes a directory this long for damage and reads none of it.
        {"exif_ifd0_of_300_entries", with([&](Metadata& m) { m.exif = exif_of(300, 1); }),
         "EXIF block's first directory has 300 entries, more than the 256 its editor (exiv2) "
         "reads"},
    };
    blocks.insert(blocks.end(), std::begin(exiv2_limits), std::end(exiv2_limits));
#endif
    return blocks;
}

TEST(PrepareInput, DropsADamagedBlockWithANoteAndKeepsThePicture) {
    for (const DamagedBlock& c : DamagedBlocks()) {
        SCOPED_TRACE(c.name);
        DecodedPicture picture = PictureWith(c.metadata);
        picture.metadata.comments = {"kept"};
        ASSERT_TRUE(PrepareInput(picture, PictureSettings{}).ok());
        EXPECT_TRUE(picture.metadata.exif.empty());
        EXPECT_TRUE(picture.metadata.xmp.empty());
        EXPECT_TRUE(picture.metadata.icc_profile.empty());
        EXPECT_EQ(picture.metadata.comments, std::vector<std::string>{"kept"});
        EXPECT_EQ(Labels(picture.image), "abc/def");
        ASSERT_EQ(picture.notes.size(), 1u);
        EXPECT_NE(picture.notes[0].find(c.note), std::string::npos) << picture.notes[0];
        EXPECT_NE(picture.notes[0].find("dropped"), std::string::npos) << picture.notes[0];
    }
}

// The metadata a picture carries is bounded as a whole: the profile goes first, then the EXIF,
// the XMP, the comments and the texts, each kept whole or dropped with a note.
TEST(LimitMetadata, KeepsWhatFitsInOrderAndNamesWhatWent) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    Metadata metadata;
    metadata.icc_profile = Bytes(3 * kMiB, 1);
    metadata.exif = Bytes(3 * kMiB, 2);
    metadata.xmp = std::string(kMiB, 'x');
    metadata.comments = {std::string(kMiB - 10, 'c'), std::string(2 * kMiB, 'd'), "tiny"};
    const auto text = [](const char* keyword, std::string value) {
        TextEntry entry;
        entry.keyword = keyword;
        entry.text = std::move(value);
        return entry;
    };
    metadata.texts = {text("Title", "t"), text("Comment", std::string(kMiB, 'e'))};
    std::vector<std::string> notes;
    LimitMetadata(metadata, notes);
    EXPECT_EQ(metadata.icc_profile.size(), 3 * kMiB);
    EXPECT_EQ(metadata.exif.size(), 3 * kMiB);
    EXPECT_EQ(metadata.xmp.size(), kMiB);
    ASSERT_EQ(metadata.comments.size(), 2u);
    EXPECT_EQ(metadata.comments[1], "tiny");
    ASSERT_EQ(metadata.texts.size(), 1u);
    EXPECT_EQ(metadata.texts[0].keyword, "Title");
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "a comment would take the picture's metadata past 8 MiB; dropped it",
                         "a text chunk would take the picture's metadata past 8 MiB; dropped it"}));

    Metadata large;
    large.icc_profile = Bytes(9 * kMiB, 1);
    large.comments = {std::string(5 * kMiB, 'c'), std::string(5 * kMiB, 'd')};
    notes.clear();
    LimitMetadata(large, notes);
    EXPECT_TRUE(large.icc_profile.empty());
    EXPECT_EQ(large.comments.size(), 1u);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "the ICC profile would take the picture's metadata past 8 MiB; dropped it",
                         "a comment would take the picture's metadata past 8 MiB; dropped it"}));
}

TEST(PrepareInput, KeepsAWholeProfileAndTrimsBytesPastItsEnd) {
    Metadata metadata;
    metadata.icc_profile = IccProfile();
    const Bytes whole = metadata.icc_profile;
    metadata.icc_profile.insert(metadata.icc_profile.end(), {0, 0, 0});  // padding after it
    DecodedPicture picture = PictureWith(metadata);
    ASSERT_TRUE(PrepareInput(picture, PictureSettings{}).ok());
    EXPECT_EQ(picture.metadata.icc_profile, whole);
    EXPECT_TRUE(picture.notes.empty());
}

TEST(PrepareInput, XmpOrientationFollowsThePixels) {
    struct Case {
        const char* stored;
        const char* upright;
    };
    const Case cases[] = {
        {R"(<x:xmpmeta><rdf:Description tiff:Orientation="6"/></x:xmpmeta>)",
         R"(<x:xmpmeta><rdf:Description tiff:Orientation="1"/></x:xmpmeta>)"},
        {"<x:xmpmeta><rdf:Description tiff:Orientation = '8'/></x:xmpmeta>",
         "<x:xmpmeta><rdf:Description tiff:Orientation = '1'/></x:xmpmeta>"},
        {"<x:xmpmeta><tiff:Orientation>3</tiff:Orientation></x:xmpmeta>",
         "<x:xmpmeta><tiff:Orientation>1</tiff:Orientation></x:xmpmeta>"},
        // An empty packet is a packet.
        {R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"/>)", R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"/>)"},
        // Not an orientation value: left alone.
        {R"(<x:xmpmeta><rdf:Description tiff:Orientation="12"/></x:xmpmeta>)",
         R"(<x:xmpmeta><rdf:Description tiff:Orientation="12"/></x:xmpmeta>)"},
    };
    for (const Case& c : cases) {
        Metadata metadata;
        metadata.xmp = c.stored;
        DecodedPicture picture = PictureWith(metadata);
        ASSERT_TRUE(PrepareInput(picture, PictureSettings{}).ok());
        EXPECT_EQ(picture.metadata.xmp, c.upright);
    }
}

// ---- alpha into a format without it ---------------------------------------------------------

TEST(PrepareOutput, CompositesOverTheBackgroundOnlyWhereTheFormatHasNoAlpha) {
    Picture picture;
    picture.width = 3;
    picture.height = 1;
    picture.rgb = {200, 100, 0, 200, 100, 0, 200, 100, 0};
    picture.alpha = {255, 0, 128};
    PictureSettings settings;
    settings.background = Rgb{0, 0, 255};

    Metadata metadata;
    std::vector<std::string> notes;
    Image png = ToImage(picture);
    PrepareOutput(png, metadata, kPngFormat, settings, notes);
    EXPECT_TRUE(SamePicture(picture, FromImage(png)));

    Image jpeg = ToImage(picture);
    PrepareOutput(jpeg, metadata, kJpegFormat, settings, notes);
    Picture expected = picture;
    expected.alpha.clear();
    // Opaque stays, clear becomes the background, half is the rounded mean.
    expected.rgb = {200, 100, 0, 0, 0, 255, 100, 50, 127};
    EXPECT_TRUE(SamePicture(expected, FromImage(jpeg)));
}

// A profile describes how the pixels are stored, so the two must match in the output.
// What no JPEG segment can hold is dropped with a note rather than left out by the writer
// without a word; what fits stays.
TEST(PrepareOutput, DropsWhatNoJpegSegmentHoldsWithANote) {
    Metadata metadata;
    metadata.exif.assign(70000, 0);
    metadata.icc_profile.assign(255 * 65519 + 1, 0);
    metadata.comments = {std::string(70000, 'a'), "short", std::string(65534, 'b')};
    Image image = Labelled(false);
    std::vector<std::string> notes;
    PrepareOutput(image, metadata, kJpegFormat, PictureSettings{}, notes);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "the EXIF block is 69 KiB, more than a JPEG segment holds (64 KiB); "
                         "dropped it",
                         "the colour profile is 16316 KiB, more than JPEG's 255 profile segments "
                         "hold; dropped it",
                         "2 comments longer than a JPEG segment holds (64 KiB); dropped them"}));
    EXPECT_TRUE(metadata.exif.empty());
    EXPECT_TRUE(metadata.icc_profile.empty());
    EXPECT_EQ(metadata.comments, std::vector<std::string>{"short"});

    Metadata fits;
    fits.exif.assign(65527, 0);
    fits.comments = {std::string(65533, 'c')};
    notes.clear();
    PrepareOutput(image, fits, kJpegFormat, PictureSettings{}, notes);
    EXPECT_TRUE(notes.empty()) << notes.front();
    EXPECT_EQ(fits.exif.size(), 65527u);
    EXPECT_EQ(fits.comments.size(), 1u);
}

TEST(PrepareOutput, KeepsTheProfileFittingThePixels) {
    struct Case {
        const char* name;
        const char* space;
        bool grey_image;
        const FormatInfo* format;
        bool profile_kept;
        bool written_grey;
        std::size_t notes = profile_kept ? 0 : 1;
    };
    const Case cases[] = {
        {"grey_profile_grey_png", "GRAY", true, &kPngFormat, true, true},
        {"grey_profile_into_webp_colour", "GRAY", true, &kWebpFormat, false, true},
        {"grey_profile_colour_picture", "GRAY", false, &kPngFormat, false, false},
        {"rgb_profile_grey_picture", "RGB ", true, &kJpegFormat, true, false},
        {"rgb_profile_colour_picture", "RGB ", false, &kTiffFormat, true, false},
        {"rgb_profile_grey_bmp", "RGB ", true, &kBmpFormat, true, true},
        // The pixels are grey or RGB, which no CMYK or Lab profile describes.
        {"cmyk_profile_into_bmp", "CMYK", false, &kBmpFormat, false, false},
        {"cmyk_profile_into_tiff", "CMYK", false, &kTiffFormat, false, false},
        {"lab_profile_grey_png", "Lab ", true, &kPngFormat, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Metadata metadata;
        metadata.icc_profile = IccProfile();
        std::copy_n(c.space, 4, metadata.icc_profile.begin() + 16);
        Image image = Labelled(false);
        image.set_grey(c.grey_image);
        std::vector<std::string> notes;
        PrepareOutput(image, metadata, *c.format, PictureSettings{}, notes);
        EXPECT_EQ(!metadata.icc_profile.empty(), c.profile_kept);
        EXPECT_EQ(notes.size(), c.notes);
        if (c.format->holds.grey) {
            EXPECT_EQ(image.is_grey(), c.written_grey);
        }
    }
}

}  // namespace
}  // namespace filterhost::test
