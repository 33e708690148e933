// A camera photo through filterhost into each output format: what it carries survives where the
// format can hold it, the preview goes, the picture comes out upright, and --strip drops it all.
// exiftool makes the photo's metadata and reads the outputs', so that neither side is the code
// under test.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "pixels/orientation.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

// Each test builds a tagged JPEG in its own temporary directory, runs filterhost on it as a
// separate command and inspects the output twice: exiftool reports the tags, DecodeFile gives the
// pixels. MakeCameraPhoto supplies the input for four of the tests; the last one splices its own
// XMP segment into a JPEG, since it needs a packet with a repeated property. Tags and Profile turn
// exiftool's output into a map and into bytes, and a missing tag shows up as a missing key or an
// empty result. Tests skip when exiftool is not installed, and those that compare against kProfile
// or expect a profile also skip when that file is absent.
constexpr const char* kProfile = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

// The tags the tests look at, as exiftool names them, with their values printed as numbers.
std::map<std::string, std::string> Tags(const std::string& file) {
    // With a single -s exiftool prints one "Name : value" line for each tag it finds and no group,
    // so -XMP-dc:Title comes back under the key "Title". A tag the file lacks prints no line and
    // gets no entry in the map.
    const std::string text = ToolOutput(
        "exiftool -q -q -s -n -Orientation -Make -Model -GPSLatitude -DateTimeOriginal"
        " -ThumbnailLength -ThumbnailOffset -XMP-dc:Title -Comment -ImageDescription"
        " -ProfileDescription '" +
        file + "'");
    std::map<std::string, std::string> tags;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then becomes size + 1,
        // which ends the loop.
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        // The split is at the first colon, so a value with colons of its own, such as 2024:05:06
        // 07:08:09, stays whole.
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // exiftool pads names with spaces to line up the colons; left in, they would make
            // lookups such as "Make" miss.
            while (!name.empty() && name.back() == ' ') {
                name.pop_back();
            }
            tags[name] = line.substr(colon + 2);
        }
        start = end + 1;
    }
    return tags;
}

// The stored photo: 64 x 48 pixels on its side (orientation 6), made by a camera that wrote a
// preview, a date and a position; tagged with the Adobe RGB profile, an XMP title, a comment and
// 300 dots per inch.
struct CameraPhoto {
    std::string path;
    Picture stored;
};

// The pixels go to disk first, because exiftool then edits that JPEG in place. Both camera.jpg and
// preview.jpg are left in dir, so an output written there needs another name.
CameraPhoto MakeCameraPhoto(const TempDir& dir) {
    CameraPhoto photo{dir / "camera.jpg", PhotoPicture(64, 48)};
    WriteFile(photo.path, WriteJpeg(photo.stored, {95}));
    const std::string preview = dir / "preview.jpg";
    WriteFile(preview, WriteJpeg(PhotoPicture(16, 12), {80}));
    // "#=6" sets the raw number where plain "=" would expect exiftool's wording for it. "<=" loads
    // a tag from a file, so preview.jpg must already exist, and those arguments are quoted to stop
    // the shell from taking "<" as a redirection.
    ToolOutput(
        "exiftool -q -overwrite_original -Orientation#=6 -Make=TestCam -Model='Model 1'"
        " -DateTimeOriginal='2024:05:06 07:08:09' -GPSLatitude=48.5 -GPSLatitudeRef=N"
        " '-ThumbnailImage<=" +
        preview + "' '-ICC_Profile<=" + kProfile +
        "' -XMP-dc:Title='Harbour at dawn' -Comment='shot on a tripod'"
        " -JFIF:XResolution=300 -JFIF:YResolution=300 -JFIF:ResolutionUnit=inches '" +
        photo.path + "'");
    return photo;
}

// The profile passes through a file beside the input, "out.png.icc" for "out.png", to keep its raw
// bytes intact. Without a profile exiftool writes nothing, the shell still creates the file, and
// the result is empty.
Bytes Profile(const std::string& file) {
    const std::string extracted = file + ".icc";
    ToolOutput("exiftool -q -q -b -ICC_Profile '" + file + "' > '" + extracted + "'");
    return ReadFile(extracted);
}

// What each output format is expected to carry of the camera photo, and the notes that say
// what it has no place for, a line each.
struct Carried {
    const char* extension;
    bool exif;        // camera, date, position, orientation 1
    bool xmp;         // the title
    bool comment;     // the comment, as the format stores one
    bool profile;     // the same profile bytes
    bool resolution;  // 300 dpi in the format's own field
    const char* notes;
};

constexpr Carried kCarried[] = {
    {"jpg", true, true, true, true, true, ""},
    {"png", true, true, true, true, true, ""},
    {"bmp", false, false, false, true, true,
     "BMP holds no EXIF; dropped it\nBMP holds no XMP; dropped it\n"
     "BMP holds no comments; dropped them\n"},
    {"tif", true, true, true, true, true, ""},
    {"webp", true, true, false, true, false, "WebP holds no comments; dropped them\n"},
    {"gif", false, false, true, false, false,
     "GIF holds no colour profile; dropped it\nGIF holds no EXIF; dropped it\n"
     "GIF holds no XMP; dropped it\nGIF holds no resolution; dropped it\n"},
    {"ppm", false, false, true, false, false,
     "PPM holds no colour profile; dropped it\nPPM holds no EXIF; dropped it\n"
     "PPM holds no XMP; dropped it\nPPM holds no resolution; dropped it\n"},
    {"jp2", false, false, false, true, false,
     "JPEG 2000 holds no EXIF; dropped it\nJPEG 2000 holds no XMP; dropped it\n"
     "JPEG 2000 holds no comments; dropped them\nJPEG 2000 holds no resolution; dropped it\n"},
    {"j2k", false, false, false, false, false,
     "JPEG 2000 codestream holds no colour profile; dropped it\n"
     "JPEG 2000 codestream holds no EXIF; dropped it\n"
     "JPEG 2000 codestream holds no XMP; dropped it\n"
     "JPEG 2000 codestream holds no comments; dropped them\n"
     "JPEG 2000 codestream holds no resolution; dropped it\n"},
};

// `notes`, a line each, as filterhost says them of `file`.
std::string SaidOf(const std::string& file, const std::string& notes) {
    std::string said;
    for (std::size_t start = 0; start < notes.size();) {
        const std::size_t end = notes.find('\n', start);
        said += "filterhost: " + file + ": " + notes.substr(start, end + 1 - start);
        start = end + 1;
    }
    return said;
}

// The density in the format's own field: JFIF, pHYs, the BMP header, TIFF's tags.
void ExpectResolution(const std::string& file, const char* extension) {
    // A std::string makes the comparisons below compare text and not pointers.
    const std::string format = extension;
    // Three -s options print the bare value, so only the newline has to go; a missing tag gives an
    // empty string.
    const auto tag = [&file](const char* name) {
        std::string value =
            ToolOutput("exiftool -q -q -s -s -s -n -" + std::string(name) + " '" + file + "'");
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        return value;
    };
    if (format == "png") {
        // PNG and BMP count pixels per metre: 300 / 0.0254 = 11811.02, stored as 11811.
        EXPECT_EQ(tag("PNG:PixelsPerUnitX"), "11811");
        EXPECT_EQ(tag("PNG:PixelsPerUnitY"), "11811");
    } else if (format == "bmp") {
        EXPECT_EQ(tag("PixelsPerMeterX"), "11811");
        EXPECT_EQ(tag("PixelsPerMeterY"), "11811");
    } else if (format == "jpg") {
        EXPECT_EQ(tag("JFIF:XResolution"), "300");
        EXPECT_EQ(tag("JFIF:YResolution"), "300");
    } else {
        // Of the formats in kCarried only tif gets here, as webp has resolution set to false. Unit
        // 2 is TIFF's code for inches.
        EXPECT_EQ(tag("IFD0:XResolution"), "300");
        EXPECT_EQ(tag("IFD0:YResolution"), "300");
        EXPECT_EQ(tag("IFD0:ResolutionUnit"), "2");
    }
}

TEST(CameraPhoto, CarriesWhatEachFormatHoldsAndComesOutUpright) {
    if (!HaveTool("exiftool") || ReadFile(kProfile).empty()) {
        GTEST_SKIP() << "needs exiftool and colord-data's profiles";
    }
    TempDir dir;
    const CameraPhoto photo = MakeCameraPhoto(dir);
    const std::map<std::string, std::string> in = Tags(photo.path);
    ASSERT_EQ(in.count("ThumbnailLength"), 1u) << "exiftool wrote no preview";
    ASSERT_EQ(in.at("Orientation"), "6");
    const Bytes profile = ReadFile(kProfile);

    for (const Carried& c : kCarried) {
        SCOPED_TRACE(c.extension);
        if (!FormatWritable(*FormatFromExtension(std::string("x.") + c.extension))) {
            continue;  // not built into this filterhost
        }
        const std::string out = dir / (std::string("out.") + c.extension);
        const RunResult result = RunFilterhost({photo.path, out});
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(result.err, SaidOf(out, c.notes));
        const std::map<std::string, std::string> tags = Tags(out);
        const auto tag = [&tags](const char* name) {
            return tags.count(name) ? tags.at(name) : std::string("(none)");
        };
        // Upright in every viewer: 48 x 64, and no orientation other than 1 left to apply.
        const Picture written = DecodeFile(out);
        EXPECT_EQ(written.width, 48);
        EXPECT_EQ(written.height, 64);
        EXPECT_TRUE(tag("Orientation") == "1" || tag("Orientation") == "(none)")
            << tag("Orientation");
        EXPECT_EQ(tag("ThumbnailLength"), "(none)");
        EXPECT_EQ(tag("ThumbnailOffset"), "(none)");
        if (c.exif) {
            EXPECT_EQ(tag("Orientation"), "1");
            EXPECT_EQ(tag("Make"), "TestCam");
            EXPECT_EQ(tag("Model"), "Model 1");
            EXPECT_EQ(tag("DateTimeOriginal"), "2024:05:06 07:08:09");
            EXPECT_EQ(tag("GPSLatitude"), "48.5");
        }
        EXPECT_EQ(tag("Title"), c.xmp ? "Harbour at dawn" : "(none)");
        if (c.comment) {
            EXPECT_TRUE(tag("Comment") == "shot on a tripod" ||
                        tag("ImageDescription") == "shot on a tripod")
                << tag("Comment") << " / " << tag("ImageDescription");
        }
        if (c.profile) {
            const Bytes written_profile = Profile(out);
            EXPECT_TRUE(written_profile == profile)
                << "profile of " << written_profile.size() << " bytes, not the " << profile.size()
                << " bytes of " << kProfile;
        }
        if (c.resolution) {
            ExpectResolution(out, c.extension);
        }
    }
}

// The photo's history survives a TIFF on the way: written by filterhost or tagged by
// exiftool, the TIFF's camera, date and position are read back into JPEG and TIFF, upright,
// without the TIFF's own layout tags among them.
TEST(CameraPhoto, KeepsItsExifThroughATiff) {
    if (!HaveTool("exiftool") || !FormatWritable(*FormatFromExtension("x.tif"))) {
        GTEST_SKIP() << "needs exiftool and TIFF";
    }
    TempDir dir;
    const CameraPhoto photo = MakeCameraPhoto(dir);
    const std::string written_tiff = dir / "written.tif";
    ASSERT_EQ(RunFilterhost({"--no-auto-orient", photo.path, written_tiff}).exit_code, 0);
    // A TIFF of the stored pixels that exiftool tags from the photo, orientation 6 and all.
    const std::string tagged_tiff = dir / "tagged.tif";
    ASSERT_EQ(RunFilterhost({"--strip", "--no-auto-orient", photo.path, tagged_tiff}).exit_code, 0);
    ToolOutput("exiftool -q -q -overwrite_original -tagsfromfile '" + photo.path + "' -all:all '" +
               tagged_tiff + "'");
    ASSERT_EQ(Tags(tagged_tiff)["Make"], "TestCam");

    for (const std::string& tiff : {written_tiff, tagged_tiff}) {
        for (const char* extension : {"jpg", "tif"}) {
            SCOPED_TRACE(tiff + " to " + extension);
            const std::string out = dir / (std::string("back.") + extension);
            const RunResult result = RunFilterhost({"--overwrite", tiff, out});
            ASSERT_EQ(result.exit_code, 0) << result;
            EXPECT_EQ(result.err, "");
            std::map<std::string, std::string> tags = Tags(out);
            EXPECT_EQ(tags["Make"], "TestCam");
            EXPECT_EQ(tags["Model"], "Model 1");
            EXPECT_EQ(tags["DateTimeOriginal"], "2024:05:06 07:08:09");
            EXPECT_EQ(tags["GPSLatitude"], "48.5");
            EXPECT_EQ(tags["Orientation"], "1");
            const Picture written = DecodeFile(out);
            EXPECT_EQ(written.width, 48);
            EXPECT_EQ(written.height, 64);
            if (std::string(extension) == "jpg") {
                EXPECT_EQ(ToolOutput("exiftool -q -q -s -s -s -IFD0:StripOffsets "
                                     "-IFD0:BitsPerSample -IFD0:ImageWidth -IFD0:Compression '" +
                                     out + "'"),
                          "");
            }
        }
    }
}

// A tag too large for an EXIF block (a JPEG segment's 64 KiB) is never lost without a word:
// exiv2 leaves that tag out and the camera's other tags go across; without exiv2 the block is
// copied whole, and JPEG, which cannot hold it, drops it with a note.
TEST(CameraPhoto, ATiffTagTooLargeForAnExifBlockIsDroppedWithANote) {
    if (!HaveTool("exiftool") || !FormatWritable(*FormatFromExtension("x.tif"))) {
        GTEST_SKIP() << "needs exiftool and TIFF";
    }
    TempDir dir;
    const CameraPhoto photo = MakeCameraPhoto(dir);
    const std::string tiff = dir / "tagged.tif";
    ASSERT_EQ(RunFilterhost({photo.path, tiff}).exit_code, 0);
    WriteFile(dir / "comment.txt", Bytes(100000, 'a'));
    ToolOutput("exiftool -q -q -overwrite_original '-EXIF:UserComment<=" + (dir / "comment.txt") +
               "' '" + tiff + "'");
    const std::string out = dir / "out.jpg";
    const RunResult result = RunFilterhost({tiff, out});
    ASSERT_EQ(result.exit_code, 0) << result;
#if FILTERHOST_WITH_EXIF
    EXPECT_EQ(result.err, "filterhost: " + tiff +
                              ": 1 of the TIFF's EXIF tags would take the EXIF block past 64 KiB; "
                              "dropped it\n");
    EXPECT_EQ(Tags(out)["Make"], "TestCam");
#else
    EXPECT_EQ(result.err.rfind("filterhost: " + out + ": the EXIF block is ", 0), 0u) << result;
    EXPECT_NE(result.err.find(", more than a JPEG segment holds (64 KiB); dropped it\n"),
              std::string::npos)
        << result;
#endif
}

TEST(CameraPhoto, PixelsAreTheUprightPictureRippled) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "needs exiftool";
    }
    TempDir dir;
    const CameraPhoto photo = MakeCameraPhoto(dir);
    // PNG is lossless, so writing the output adds no error of its own to the comparison.
    const std::string out = dir / "out.png";
    ASSERT_EQ(RunFilterhost({photo.path, out}).exit_code, 0);
    // The expectation starts from the decoded JPEG and not from photo.stored, which differs by the
    // JPEG's compression loss. It is turned first and rippled second, the order the test holds
    // filterhost to.
    Expected<Image> upright = TurnUpright(ToImage(DecodeFile(photo.path)), 6);
    ASSERT_TRUE(upright.ok());
    EXPECT_TRUE(SamePicture(Rippled(FromImage(*upright)), DecodeFile(out)));

    // Kept as stored, the orientation stays for viewers to apply.
    const std::string stored = dir / "stored.jpg";
    ASSERT_EQ(RunFilterhost({"--no-auto-orient", photo.path, stored}).exit_code, 0);
    EXPECT_EQ(Tags(stored).at("Orientation"), "6");
    EXPECT_EQ(DecodeFile(stored).width, 64);
}

TEST(CameraPhoto, StripDropsEverything) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "needs exiftool";
    }
    TempDir dir;
    const CameraPhoto photo = MakeCameraPhoto(dir);
    for (const char* extension : {"jpg", "png", "bmp"}) {
        SCOPED_TRACE(extension);
        const std::string out = dir / (std::string("out.") + extension);
        ASSERT_EQ(RunFilterhost({"--strip", photo.path, out}).exit_code, 0);
        const std::map<std::string, std::string> tags = Tags(out);
        for (const char* name :
             {"Make", "Orientation", "Title", "Comment", "ProfileDescription", "GPSLatitude"}) {
            // at() would throw for a missing name, but gtest evaluates the streamed message only
            // when the check fails, and then the name is in the map.
            EXPECT_EQ(tags.count(name), 0u) << name << " = " << tags.at(name);
        }
        EXPECT_TRUE(Profile(out).empty());
        // The stored width is 64, so 48 shows that the orientation was applied before its tag was
        // dropped.
        EXPECT_EQ(DecodeFile(out).width, 48);  // still upright
    }
}

// --keep: each kind listed goes across, and only those. The camera photo gets IPTC too.
struct KeepCase {
    // Passed to --keep as it stands, and also made part of the output's name so that cases do not
    // overwrite each other.
    const char* list;
    bool icc, exif, xmp, iptc, comment, resolution;
};

TEST(CameraPhoto, KeepTakesWhatItListsAndNothingElse) {
    if (!HaveTool("exiftool") || ReadFile(kProfile).empty()) {
        GTEST_SKIP() << "needs exiftool and colord-data's profiles";
    }
    TempDir dir;
    const CameraPhoto photo = MakeCameraPhoto(dir);
    // MakeCameraPhoto writes no IPTC, so without this the iptc cases would have nothing to carry.
    ToolOutput("exiftool -q -overwrite_original -IPTC:Keywords=harbour '" + photo.path + "'");
    const KeepCase cases[] = {
        {"icc", true, false, false, false, false, false},
        {"exif", false, true, false, false, false, false},
        {"xmp,iptc", false, false, true, true, false, false},
        {"comment,resolution", false, false, false, false, true, true},
        {"resolution,icc,exif,xmp,iptc,comment", true, true, true, true, true, true},
        {"none", false, false, false, false, false, false},
    };
    // Reads one tag by its group, for the IPTC and density fields that Tags does not ask for.
    const auto tag = [](const std::string& file, const std::string& name) {
        std::string value = ToolOutput("exiftool -q -q -s -s -s -n -" + name + " '" + file + "'");
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        return value;
    };
    for (const KeepCase& c : cases) {
        for (const std::string extension : {"jpg", "png"}) {
            const std::string out = dir / (std::string("keep-") + c.list + "." + extension);
            SCOPED_TRACE(std::string("--keep ") + c.list + " into " + extension);
            const RunResult result = RunFilterhost({"--keep", c.list, photo.path, out});
            ASSERT_EQ(result.exit_code, 0) << result;
            EXPECT_EQ(result.err, "");
            const std::map<std::string, std::string> tags = Tags(out);
            EXPECT_EQ(tags.count("ProfileDescription"), c.icc ? 1u : 0u);
            EXPECT_EQ(!Profile(out).empty(), c.icc);
            for (const char* name : {"Make", "Model", "GPSLatitude", "DateTimeOriginal"}) {
                EXPECT_EQ(tags.count(name), c.exif ? 1u : 0u) << name;
            }
            EXPECT_EQ(tags.count("Title"), c.xmp ? 1u : 0u);
            EXPECT_EQ(tag(out, "IPTC:Keywords"), c.iptc ? "harbour" : "");
            EXPECT_EQ(tags.count("Comment"), c.comment ? 1u : 0u);
            const std::string density =
                tag(out, extension == "jpg" ? "JFIF:XResolution" : "PNG:PixelsPerUnitX");
            // A JFIF header always has density fields, so a JPEG without a kept resolution reads
            // 1; a PNG simply has no pHYs chunk, which reads as empty.
            EXPECT_EQ(density, c.resolution ? (extension == "jpg" ? "300" : "11811")
                                            : (extension == "jpg" ? "1" : ""));
        }
    }
}

// Some cameras repeat properties in their XMP, which exiv2's parser refuses and would drop
// while it adds the EXIF to a TIFF: the packet goes across whole, and the EXIF stays behind.
TEST(CameraPhoto, XmpExiv2CannotParseReachesATiffWhole) {
    if (!HaveTool("exiftool")) {
        GTEST_SKIP() << "needs exiftool";
    }
    TempDir dir;
    const std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:exif='http://ns.adobe.com/exif/1.0/'><exif:Make>TestCam</exif:Make>"
        "<exif:Make>TestCam</exif:Make></rdf:Description></rdf:RDF></x:xmpmeta>";
    Bytes jpeg = WriteJpeg(PhotoPicture(40, 30), {90});
    // The explicit length of 29 keeps the closing NUL, which belongs to the signature; built from
    // the bare literal, the string would end before it.
    const std::string signature("http://ns.adobe.com/xap/1.0/\0", 29);
    // A JPEG segment's length counts its own two bytes but not the FF E1 marker, and is stored
    // high byte first: 2 + 29 + 261 = 292, or 0x0124, gives the bytes 01 and 24.
    const std::size_t length = 2 + signature.size() + packet.size();
    Bytes segment = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                     static_cast<std::uint8_t>(length & 0xFF)};
    segment.insert(segment.end(), signature.begin(), signature.end());
    segment.insert(segment.end(), packet.begin(), packet.end());
    // Offset 2 is just past the start-of-image marker, which must stay first in the file.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    const std::string input = dir / "camera.jpg";
    WriteFile(input, jpeg);
    // This gives the photo EXIF as well, so that writing the TIFF meets both blocks at once.
    ToolOutput("exiftool -q -overwrite_original -EXIF:Make=TestCam -EXIF:Model='Model 1' '" +
               input + "'");

    const std::string out = dir / "out.tif";
    const RunResult result = RunFilterhost({input, out});
    ASSERT_EQ(result.exit_code, 0) << result;
    const std::string written = ToolOutput("exiftool -q -q -b -XMP '" + out + "'");
    // The first Make must be followed directly by the second one's opening tag, so a packet
    // reduced to one property fails.
    EXPECT_NE(written.find("<exif:Make>TestCam</exif:Make><exif:Make>"), std::string::npos)
        << written;
}

}  // namespace
}  // namespace filterhost::test
