// A camera photo (EXIF orientation 6, a camera name, the Adobe RGB profile and an XMP title)
// as phones and converters store it in HEIC, AVIF and JPEG XL, through filterhost into JPEG,
// PNG, AVIF, HEIC and JPEG XL: each output is shown the way its input was, keeps the same
// profile bytes, the EXIF and the XMP, and leaves no orientation to apply again. The inputs are
// made by heif-enc and cjxl from a JPEG that exiftool tags, and by libheif's own encoder for a
// file with a rotation box, as phones write; exiftool reads the outputs.

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "tool_output.h"

namespace filterhost::test {
namespace {

constexpr const char* kProfile = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

std::string Tag(const std::string& file, const std::string& name) {
    std::string value = ToolOutput("exiftool -q -q -s3 -n -" + name + " '" + file + "'");
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value.empty() ? "(none)" : value;
}

Bytes Profile(const std::string& file) {
    const std::string extracted = file + ".icc";
    ToolOutput("exiftool -q -q -b -ICC_Profile '" + file + "' > '" + extracted + "'");
    return ReadFile(extracted);
}

Metadata DecodeWithMetadata(const Bytes& bytes) {
    Expected<DecodedPicture> decoded = DecodeImage(bytes.data(), bytes.size(), ImageLimits{});
    EXPECT_TRUE(decoded.ok()) << decoded.reason();
    return decoded.ok() ? decoded->metadata : Metadata{};
}

// The camera's JPEG: 64 x 48 stored, to be shown turned a quarter clockwise.
std::string MakeCameraJpeg(const TempDir& dir) {
    const std::string path = dir / "camera.jpg";
    WriteFile(path, WriteJpeg(PhotoPicture(64, 48), {95}));
    ToolOutput("exiftool -q -overwrite_original -Orientation#=6 -Make=TestCam '-ICC_Profile<=" +
               std::string(kProfile) + "' -XMP-dc:Title='Harbour at dawn' '" + path + "'");
    return path;
}

// As a phone writes it: the stored picture with a rotation box, and an EXIF orientation that
// says the same. Made with libheif's encoder; the EXIF and XMP are the camera JPEG's.
void MakePhoneHeic(const std::string& jpeg, const std::string& out) {
    const std::string exif = jpeg + ".exif";
    ToolOutput("exiftool -q -q -b -EXIF '" + jpeg + "' > '" + exif + "'");
    const std::string xmp = jpeg + ".xmp";
    ToolOutput("exiftool -q -q -b -XMP '" + jpeg + "' > '" + xmp + "'");
    const Bytes exif_bytes = ReadFile(exif);
    const Bytes xmp_bytes = ReadFile(xmp);
    const Bytes profile = ReadFile(kProfile);
    const Picture stored = Decode(ReadFile(jpeg));

    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    heif_image_create(stored.width, stored.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                      &image);
    heif_image_add_plane(image, heif_channel_interleaved, stored.width, stored.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (std::int32_t y = 0; y < stored.height; ++y) {
        std::memcpy(plane + stride * y, stored.Rgb(0, y), 3 * stored.width);
    }
    heif_image_set_raw_color_profile(image, "prof", profile.data(), profile.size());
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation_rotate_90_cw;
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(context, image, encoder, options, &handle);
    heif_context_add_exif_metadata(context, handle, exif_bytes.data(),
                                   static_cast<int>(exif_bytes.size()));
    heif_context_add_XMP_metadata(context, handle, xmp_bytes.data(),
                                  static_cast<int>(xmp_bytes.size()));
    heif_context_write_to_file(context, out.c_str());
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

struct Input {
    const char* name;
    const char* tool;       // what makes it, skipped when absent
    const char* extension;  // of the made file
    // heif-enc 1.15 keeps the stored picture and writes no rotation box, so HEIF readers show
    // it as stored; cjxl moves the orientation into the codestream, and the phone's file has
    // its rotation box: those are shown turned.
    int shown_width;
    int shown_height;
};

constexpr Input kInputs[] = {
    {"heif-enc HEIC", "heif-enc", "heic", 64, 48},
    {"heif-enc AVIF", "heif-enc", "avif", 64, 48},
    {"phone HEIC with a rotation box", "", "heic", 48, 64},
    {"cjxl JPEG XL", "cjxl", "jxl", 48, 64},
};

constexpr const char* kOutputs[] = {"jpg", "png", "avif", "heic", "jxl"};

TEST(CameraPhotoInNewFormats, ShownAsItWasWithProfileExifAndXmp) {
    if (!HaveTool("exiftool") || ReadFile(kProfile).empty()) {
        GTEST_SKIP() << "needs exiftool and colord-data's profiles";
    }
    const Bytes profile = ReadFile(kProfile);
    TempDir dir;
    const std::string jpeg = MakeCameraJpeg(dir);
    for (const Input& input : kInputs) {
        SCOPED_TRACE(input.name);
        if (!FormatReadable(*FormatFromExtension(std::string("x.") + input.extension))) {
            continue;
        }
        if (*input.tool != '\0' && !HaveTool(input.tool)) {
            std::printf("skipped %s: %s is not installed\n", input.name, input.tool);
            continue;
        }
        const std::string made =
            dir / (std::string("in-") + std::to_string(&input - kInputs) + "." + input.extension);
        if (std::strcmp(input.tool, "heif-enc") == 0) {
            ToolOutput("heif-enc -q 90 '" + jpeg + "' -o '" + made + "' >/dev/null 2>&1");
        } else if (std::strcmp(input.tool, "cjxl") == 0) {
            ToolOutput("cjxl '" + jpeg + "' '" + made + "' >/dev/null 2>&1");
        } else {
            MakePhoneHeic(jpeg, made);
        }
        ASSERT_FALSE(ReadFile(made).empty()) << input.name << " was not made";
        // exiftool reads no compressed JPEG XL boxes, which cjxl writes.
        if (std::strcmp(input.extension, "jxl") != 0) {
            ASSERT_EQ(Tag(made, "Orientation"), "6") << "the input lost its EXIF orientation";
        }

        for (const char* extension : kOutputs) {
            SCOPED_TRACE(extension);
            if (!FormatWritable(*FormatFromExtension(std::string("x.") + extension))) {
                continue;  // not built into this filterhost
            }
            const std::string out = dir / (std::string("out.") + extension);
            const RunResult result = RunFilterhost({made, out});
            ASSERT_EQ(result.exit_code, 0) << result;
            EXPECT_EQ(result.err, "");
            const Picture written = DecodeFile(out);
            EXPECT_EQ(written.width, input.shown_width);
            EXPECT_EQ(written.height, input.shown_height);
            EXPECT_EQ(Tag(out, "Orientation"), "1");
            EXPECT_EQ(Tag(out, "Make"), "TestCam");
            EXPECT_EQ(Tag(out, "XMP-dc:Title"), "Harbour at dawn");
            // exiftool reads no profile from a JPEG XL codestream; filterhost's reader does.
            const Bytes written_profile = std::strcmp(extension, "jxl") == 0
                                              ? DecodeWithMetadata(ReadFile(out)).icc_profile
                                              : Profile(out);
            EXPECT_TRUE(written_profile == profile)
                << "profile of " << written_profile.size() << " bytes, not the " << profile.size()
                << " bytes of " << kProfile;
        }
    }
}

}  // namespace
}  // namespace filterhost::test
