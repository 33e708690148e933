// WebP through libwebp: lossless files decode back exactly and lossy ones closely, alpha
// kept, --quality honoured, the ICC, EXIF and XMP chunks carried both ways, an animation read
// as its first frame with a note, and damaged files a reason.

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "codecs/image_codec.h"
#include "host_test_support.h"

namespace filterhost::test {
namespace {

// Runs the WebP codec in memory: synthetic pictures are encoded, decoded again with DecodeBytes
// and compared, exactly for lossless files and within a mean difference for lossy ones. Most tests
// get their files from EncodeWebpBytes, while WithChunk and MakeAnimation build theirs with
// libwebp's own mux and animation calls, so the decoder also meets files the codec did not write.
// The end-to-end test runs the program on files in a temporary directory and expects the rippled
// picture back. WebpBadFiles sits outside the unnamed namespace, so other test code can link to
// it, and reuses the same builders to make files that must be refused.
Bytes EncodeWebpBytes(const Image& image, const Metadata& metadata, bool lossless,
                      int quality = kDefaultQuality) {
    EncodeOptions options;
    options.lossless = lossless;
    options.quality = quality;
    return EncodeWith(image, metadata, kWebpFormat, options);
}

// Lossy WebP at quality 90 on the noisy photo-like picture, its chroma at half resolution.
constexpr double kLossyMeanLimit = 5.0;

// Bytes 4 to 7 hold the RIFF size, which varies from file to file, so they are skipped. The length
// check comes first because the comparisons read up to byte 11.
bool IsWebp(const Bytes& bytes) {
    return bytes.size() >= 12 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF") &&
           std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP");
}

TEST(WebpLossless, RoundTripsExactly) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        // Alpha 0 in places: the colour under it is kept too.
        const Picture picture = PatternPicture(45, 31, alpha);
        const Bytes file = EncodeWebpBytes(ToImage(picture), Metadata{}, true);
        ASSERT_TRUE(IsWebp(file));
        Expected<DecodedPicture> decoded = DecodeBytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
        EXPECT_TRUE(decoded->notes.empty());
    }
}

TEST(WebpLossless, GreyGoesInAsRgb) {
    Picture picture = PatternPicture(20, 10);
    // Green and blue take the red value, so the three channels agree before the picture is flagged
    // as grey below.
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        picture.rgb[i + 1] = picture.rgb[i + 2] = picture.rgb[i];
    }
    Image image = ToImage(picture);
    image.set_grey(true);
    Expected<DecodedPicture> decoded = DecodeBytes(EncodeWebpBytes(image, Metadata{}, true));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    // The comparison is with the three-channel picture, so grey has to come back as equal RGB
    // triples.
    EXPECT_TRUE(SamePicture(picture, FromImage(decoded->image)));
}

TEST(WebpLossy, CloseToThePictureWithAlphaExact) {
    const Picture photo = PhotoPicture(64, 48);
    Expected<DecodedPicture> decoded =
        DecodeBytes(EncodeWebpBytes(ToImage(photo), Metadata{}, false, 90));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    EXPECT_TRUE(ClosePicture(photo, FromImage(decoded->image), kLossyMeanLimit));

    Picture with_alpha = photo;
    // The pattern has the same 64 x 48 size as the photo, which gives one alpha byte for each
    // photo pixel.
    with_alpha.alpha = PatternPicture(64, 48, true).alpha;
    decoded = DecodeBytes(EncodeWebpBytes(ToImage(with_alpha), Metadata{}, false, 90));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    Picture actual = FromImage(decoded->image);
    ASSERT_TRUE(actual.has_alpha());
    // WebP stores alpha apart from the lossy colour data, so it can be held to equality while the
    // colours only have to be close.
    EXPECT_EQ(actual.alpha, with_alpha.alpha);
    // Colours matter where they show.
    double difference = 0;
    // Counts channel samples, not pixels, so that the quotient below is a mean per channel.
    std::size_t shown = 0;
    for (std::size_t i = 0; i < with_alpha.alpha.size(); ++i) {
        if (with_alpha.alpha[i] != 0) {
            // Pixel i owns bytes 3i to 3i + 2 of rgb: pixel 5 is bytes 15, 16 and 17.
            for (std::size_t c = 3 * i; c < 3 * i + 3; ++c) {
                difference += std::abs(int{with_alpha.rgb[c]} - int{actual.rgb[c]});
            }
            shown += 3;
        }
    }
    // At least one pixel must be visible. With none this would be 0 / 0, a NaN, and the check
    // would fail.
    EXPECT_LE(difference / static_cast<double>(shown), kLossyMeanLimit);
}

TEST(WebpLossy, QualityIsHonoured) {
    const Image image = ToImage(PhotoPicture(64, 48));
    const Bytes low = EncodeWebpBytes(image, Metadata{}, false, 20);
    const Bytes high = EncodeWebpBytes(image, Metadata{}, false, 95);
    // Both files hold the same picture and no metadata, so only the quality can make their sizes
    // differ.
    EXPECT_LT(low.size(), high.size());
}

TEST(WebpWrite, TooWideIsAReason) {
    // One pixel over the limit in width. The parentheses in Bytes(3 * 16384, 128) matter: they
    // make 49152 bytes of value 128, where braces would ask for a list of two values. The empty
    // last member means no alpha.
    Picture wide{16384, 1, Bytes(3 * 16384, 128), {}};
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const Status status =
        EncodeImage(ToImage(wide), Metadata{}, kWebpFormat, EncodeOptions{}, file);
    // Closed before the assertions, since a failing ASSERT returns from the test at once and would
    // leave the file open.
    std::fclose(file);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(
        status.reason(),
        "cannot write WebP: the picture is 16384 x 1 pixels; WebP holds at most 16383 a side");
}

TEST(WebpMetadata, SurvivesItsRoundTrip) {
    Metadata metadata;
    // Eleven bytes, an odd length on purpose of the check: RIFF pads odd chunks with a byte
    // outside their stated size, and that byte must not come back as part of the profile.
    metadata.icc_profile = {0, 0, 1, 2, 'a', 'c', 's', 'p', 9, 8, 7};
    // A minimal little-endian TIFF: the header points to offset 8, where a directory with no
    // entries and no successor follows.
    metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    for (const bool lossless : {false, true}) {
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(lossless ? "lossless" : "lossy") + (alpha ? ", alpha" : ""));
            Expected<DecodedPicture> decoded = DecodeBytes(
                EncodeWebpBytes(ToImage(PatternPicture(16, 9, alpha)), metadata, lossless));
            ASSERT_TRUE(decoded.ok()) << decoded.reason();
            EXPECT_EQ(decoded->metadata.icc_profile, metadata.icc_profile);
            EXPECT_EQ(decoded->metadata.exif, metadata.exif);
            EXPECT_EQ(decoded->metadata.xmp, metadata.xmp);
            // The extended WebP header flags alpha next to the metadata chunks, so adding metadata
            // must not make an opaque picture come back with alpha.
            EXPECT_EQ(decoded->image.has_alpha(), alpha);
        }
    }
    Expected<DecodedPicture> bare =
        DecodeBytes(EncodeWebpBytes(ToImage(PatternPicture(16, 9)), Metadata{}, true));
    ASSERT_TRUE(bare.ok()) << bare.reason();
    EXPECT_TRUE(bare->metadata.empty());
}

// Assembles a file with libwebpmux directly, as other writers do.
Bytes WithChunk(const Bytes& file, const char* fourcc, const Bytes& chunk) {
    const WebPData in{file.data(), file.size()};
    // The final 1 makes the mux copy the input rather than point into it.
    WebPMux* mux = WebPMuxCreate(&in, 1);
    EXPECT_NE(mux, nullptr);
    const WebPData data{chunk.data(), chunk.size()};
    // Setting a chunk replaces those already there with the same fourcc.
    EXPECT_EQ(WebPMuxSetChunk(mux, fourcc, &data, 1), WEBP_MUX_OK);
    WebPData out{nullptr, 0};
    EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
    // The assembled bytes belong to libwebp, so they are copied out before WebPDataClear frees
    // them.
    Bytes bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    return bytes;
}

TEST(WebpMetadata, ExifPrefixOfSomeWritersIsStripped) {
    const Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
    prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
    const Bytes plain = EncodeWebpBytes(ToImage(PatternPicture(8, 8)), Metadata{}, true);
    Expected<DecodedPicture> decoded = DecodeBytes(WithChunk(plain, "EXIF", prefixed));
    ASSERT_TRUE(decoded.ok()) << decoded.reason();
    // Only the 14 TIFF bytes may remain of the 20 stored; the six-byte prefix is the one EXIF
    // carries inside JPEG files.
    EXPECT_EQ(decoded->metadata.exif, tiff);
}

// An animation of `frames` lossless frames, each a different pattern.
Bytes MakeAnimation(int frames, std::vector<Picture>& pictures, bool alpha = true) {
    WebPAnimEncoderOptions options;
    EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(30, 20, &options);
    EXPECT_NE(encoder, nullptr);
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    for (int f = 0; f < frames; ++f) {
        Picture picture = PatternPicture(30, 20, true);
        for (auto& v : picture.rgb) {
            // Shifts the colours by 40 per frame, wrapping at 256, so frames differ: in frame 1 a
            // value of 230 becomes 14.
            v = static_cast<std::uint8_t>(v + 40 * f);
        }
        Bytes rgba;
        for (std::size_t i = 0; i < picture.alpha.size(); ++i) {
            // Clear pixels' colours are not kept by the animation's encoder.
            if (alpha && picture.alpha[i] == 0) {
                picture.rgb[3 * i] = picture.rgb[3 * i + 1] = picture.rgb[3 * i + 2] = 0;
            }
            rgba.insert(rgba.end(), picture.rgb.begin() + 3 * static_cast<long>(i),
                        picture.rgb.begin() + 3 * static_cast<long>(i) + 3);
            rgba.push_back(alpha ? picture.alpha[i] : 255);
        }
        WebPPicture frame;
        EXPECT_TRUE(WebPPictureInit(&frame));
        frame.width = 30;
        frame.height = 20;
        // Must be set before the import, so that the pixels are stored as ARGB; going through YUV
        // would lose the exact colours.
        frame.use_argb = 1;
        EXPECT_TRUE(WebPPictureImportRGBA(&frame, rgba.data(), 4 * 30));
        // The time given is when the frame starts: 0, 100, 200 ms.
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &frame, f * 100, &config));
        WebPPictureFree(&frame);
        if (!alpha) {
            // The expected picture has to be opaque too, which an empty alpha stands for.
            picture.alpha.clear();
        }
        pictures.push_back(picture);
    }
    // A null frame ends the animation, and its time fixes how long the last frame lasts: with
    // three frames, 300 - 200 = 100 ms.
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr));
    WebPData data{nullptr, 0};
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    Bytes bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

TEST(WebpAnimation, EveryFrameWithItsDelay) {
    for (const bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        std::vector<Picture> pictures;
        const Bytes file = MakeAnimation(3, pictures, alpha);
        Expected<DecodedPicture> decoded = DecodeBytes(file);
        ASSERT_TRUE(decoded.ok()) << decoded.reason();
        EXPECT_TRUE(decoded->notes.empty());
        EXPECT_TRUE(SamePicture(pictures[0], FromImage(decoded->image)));
        ASSERT_TRUE(decoded->animation.has_value());
        ASSERT_EQ(decoded->animation->later_frames.size(), 2u);
        // The first frame is the decoded image itself, so later_frames runs one behind:
        // pictures[2] is compared with later_frames[1].
        for (std::size_t f = 1; f < 3; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f + 1));
            EXPECT_TRUE(
                SamePicture(pictures[f], FromImage(decoded->animation->later_frames[f - 1])));
        }
        // Three delays for two later frames, as the list covers the first frame too.
        EXPECT_EQ(decoded->animation->delays_ms, (std::vector<int>{100, 100, 100}));
    }
}

// Through the program: WebP in; WebP out losslessly, and lossy at the quality asked for.
TEST(WebpEndToEnd, ReadAndWrittenByFilterhost) {
    TempDir dir;
    const Picture picture = PatternPicture(60, 44, true);
    WriteFile(dir / "in.webp", EncodeWebpBytes(ToImage(picture), Metadata{}, true));
    RunResult result = RunFilterhost({dir / "in.webp", dir / "out.png"});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(SamePicture(Rippled(picture), DecodeFile(dir / "out.png")));

    WriteFile(dir / "in.png", Encode(picture, kPngFormat));
    result = RunFilterhost({"--lossless", dir / "in.png", dir / "lossless.webp"});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_TRUE(IsWebp(ReadFile(dir / "lossless.webp")));
    EXPECT_TRUE(SamePicture(Rippled(picture), DecodeFile(dir / "lossless.webp")));

    const Picture photo = PhotoPicture(60, 44);
    WriteFile(dir / "photo.png", Encode(photo, kPngFormat));
    result = RunFilterhost({"--quality", "40", dir / "photo.png", dir / "lossy.webp"});
    ASSERT_EQ(result.exit_code, 0) << result;
    // libwebp is deterministic: the program wrote what the encoder makes of the ripple.
    const Bytes expected = EncodeWebpBytes(ToImage(Rippled(photo)), Metadata{}, false, 40);
    // Decoded pixels are compared, not file bytes.
    EXPECT_TRUE(SamePicture(Decode(expected), DecodeFile(dir / "lossy.webp")));
}

}  // namespace

FormatBadFiles WebpBadFiles() {
    const Bytes lossy = EncodeWebpBytes(ToImage(PhotoPicture(64, 48)), Metadata{}, false);
    const Bytes lossless = EncodeWebpBytes(ToImage(PatternPicture(64, 48)), Metadata{}, true);
    std::vector<Picture> pictures;
    const Bytes animation = MakeAnimation(2, pictures);
    // n must not exceed the size of b. Cutting to 12 bytes leaves just the part IsWebp looks at,
    // with no image data behind it.
    const auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    // Takes its argument by value, so the original stays whole. The first 40 bytes are kept and
    // every third byte after them is altered: 100 becomes 1307, which wraps to 27. No byte maps to
    // itself, since 12 * b + 7 is odd and so never a multiple of 256.
    const auto scrambled = [](Bytes b) {
        for (std::size_t i = 40; i < b.size(); i += 3) {
            b[i] = static_cast<std::uint8_t>(b[i] * 13 + 7);
        }
        return b;
    };
    ImageLimits limits;
    // 599, one less than the 600 pixels of the intact 30 x 20 file below, so the limit alone is
    // what refuses it.
    limits.max_pixels = 30 * 20 - 1;
    const std::string reason = "cannot read WebP: ";
    return {
        .damaged =
            {
                {"header only", cut(lossy, 12), reason},
                {"lossy cut short", cut(lossy, lossy.size() / 2), reason},
                {"lossless cut short", cut(lossless, lossless.size() / 2), reason},
                {"lossless scrambled", scrambled(lossless), reason},
                {"animation cut short", cut(animation, animation.size() - 30), reason},
            },
        .too_large = {{"30 x 20",
                       EncodeWebpBytes(ToImage(PatternPicture(30, 20)), Metadata{}, true), limits}},
        .runs = {{"bad.webp", cut(lossy, lossy.size() / 2), "out.png", reason}},
    };
}

}  // namespace filterhost::test
