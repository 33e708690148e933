// What a JPEG's metadata does through the host's decoder and encoder: what a file carries is
// read whole, written back whole, and read again the same; what one segment cannot hold is left
// out; ICC chunks that do not make a profile are dropped with a note; grey stays grey.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host_test_support.h"
#if FILTERHOST_WITH_JPEG  // without the JPEG codec there is nothing here to test
#include "codecs/jpeg_codec.h"
#include "jpeg_test_files.h"

namespace filterhost::test {
namespace {

// Markers are named by their second byte alone, without the leading 0xFF, as Segment::marker holds
// them.
constexpr int kApp0 = 0xE0;
constexpr int kApp1 = 0xE1;
constexpr int kApp2 = 0xE2;
constexpr int kCom = 0xFE;

// The lengths are given because the signatures contain NUL bytes, where a string built from the
// bare literal would end. Each count includes those NULs: 4 + 2, 28 + 1 and 11 + 1.
const std::string kExifSignature("Exif\0\0", 6);
const std::string kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string kIccSignature("ICC_PROFILE\0", 12);

// The signature goes straight before the data, with no length check, so the caller keeps the sum
// within one segment.
Segment WithSignature(int marker, const std::string& signature, const Bytes& data) {
    Segment segment{marker, BytesOf(signature)};
    segment.data.insert(segment.data.end(), data.begin(), data.end());
    return segment;
}

// The chunk's number and the total follow the signature as one byte each, so profile data starts
// at offset 12 + 2 = 14. Neither number is checked, which lets the broken cases pass 0 or a number
// past the count.
Segment IccChunk(int sequence, int count, const Bytes& data) {
    Bytes body{static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(count)};
    body.insert(body.end(), data.begin(), data.end());
    return WithSignature(kApp2, kIccSignature, body);
}

// An 8-byte little-endian TIFF header, then filler up to `size`. A `size` below 8 would make the
// subtraction wrap round to a huge count.
Bytes Exif(std::size_t size) {
    Bytes exif = BytesOf(std::string("II*\0\x08\0\0\0", 8));
    const Bytes rest = NumberedBytes(size - exif.size(), 7);
    exif.insert(exif.end(), rest.begin(), rest.end());
    return exif;
}

std::string Xmp(std::size_t size) {
    std::string xmp =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
    // Trailing spaces bring the packet to the exact size. A size smaller than the text would cut
    // it instead, so callers ask for more than that.
    xmp.resize(size, ' ');
    return xmp;
}

// Only the picture is filled in here. Profile, density and segments are left at their defaults for
// each test to set.
JpegFile ColourFile() {
    const Picture picture = PhotoPicture(24, 16);
    JpegFile file;
    file.width = picture.width;
    file.height = picture.height;
    file.samples = picture.rgb;
    file.quality = 90;
    return file;
}

// Decodes or ends the test. The throw is needed because ASSERT cannot be used in a function that
// returns a value, and going on would dereference a result that holds no picture. GoogleTest
// reports the exception as a failure.
DecodedPicture DecodeOk(const Bytes& jpeg) {
    Expected<DecodedPicture> decoded = DecodeJpeg(jpeg.data(), jpeg.size(), ImageLimits{});
    EXPECT_TRUE(decoded) << decoded.reason();
    if (!decoded) {
        throw std::runtime_error("decode failed");
    }
    return std::move(*decoded);
}

Bytes EncodeOk(const Image& image, const Metadata& metadata) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    const Status status = EncodeJpeg(image, metadata, EncodeOptions{}, out);
    EXPECT_TRUE(status) << status.reason();
    std::fflush(out);
    // The size is the stream's position after encoding, so this relies on the encoder leaving the
    // file open and positioned at the end of what it wrote. The rewind is also what allows reading
    // from a stream that was just written.
    Bytes bytes(static_cast<std::size_t>(std::ftell(out)));
    std::rewind(out);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    return bytes;
}

// For tests that look only at metadata: the picture is as small as one JPEG block.
Bytes EncodeMetadata(const Metadata& metadata) {
    return EncodeOk(ToImage(PhotoPicture(8, 8)), metadata);
}

// Compares field by field, densities exactly and in the same unit, so 118 per centimetre does not
// pass for its equal in inches. The ASSERT leaves only this helper, but it keeps the code below
// from reading a resolution that is absent.
void ExpectSameMetadata(const Metadata& expected, const Metadata& actual) {
    EXPECT_TRUE(SameBytes(expected.icc_profile, actual.icc_profile)) << "ICC profile";
    EXPECT_TRUE(SameBytes(expected.exif, actual.exif)) << "EXIF";
    EXPECT_EQ(expected.xmp, actual.xmp);
    EXPECT_EQ(expected.comments, actual.comments);
    ASSERT_EQ(expected.resolution.has_value(), actual.resolution.has_value());
    if (expected.resolution) {
        EXPECT_EQ(expected.resolution->unit, actual.resolution->unit);
        EXPECT_EQ(expected.resolution->x, actual.resolution->x);
        EXPECT_EQ(expected.resolution->y, actual.resolution->y);
    }
}

// ---- What a file carries, in and out -------------------------------------------------------

struct RoundTripCase {
    const char* name;
    // Fills both sides at once, so the file and the expected metadata of a case cannot drift
    // apart. A case that leaves the second argument alone says that nothing should be found.
    std::function<void(JpegFile&, Metadata&)> make;  // what to write, and what it means
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class JpegMetadataRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The path is file, decoder, encoder, decoder. Both decoded results are held against the same
// expectation and not against each other, so a loss in the first step cannot hide in the second.
TEST_P(JpegMetadataRoundTrip, ReadWrittenAndReadAgain) {
    JpegFile file = ColourFile();
    Metadata expected;
    GetParam().make(file, expected);

    const DecodedPicture first = DecodeOk(WriteJpegFile(file));
    {
        SCOPED_TRACE("decoding the file");
        ExpectSameMetadata(expected, first.metadata);
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(first.notes.empty()) << first.notes.front();
    }
    const Bytes written = EncodeOk(first.image, first.metadata);
    const DecodedPicture second = DecodeOk(written);
    SCOPED_TRACE("decoding what the encoder wrote");
    ExpectSameMetadata(expected, second.metadata);
    // A profile goes out in chunks of at most 65,519 bytes, numbered 1 to N of N.
    int chunk = 0;
    std::vector<Segment> segments = ReadSegments(written);
    // Chunks are counted in file order, and each must carry its own place and the same total. The
    // 14 bytes are the signature and the two numbers, and 14 + 65,519 fills a segment's 65,533.
    for (const Segment& segment : segments) {
        if (segment.marker == kApp2) {
            ++chunk;
            ASSERT_GE(segment.data.size(), 14u);
            EXPECT_LE(segment.data.size(), 14u + 65519u);
            EXPECT_EQ(segment.data[12], chunk);
            EXPECT_EQ(segment.data[13], (expected.icc_profile.size() + 65518) / 65519);
        }
    }
    // Division rounded up: 65,519 bytes give 1 chunk, 65,520 give 2 and 200,000 give 4. Without a
    // profile it gives 0, so this also shows that no stray APP2 segment was written.
    EXPECT_EQ(chunk, (expected.icc_profile.size() + 65518) / 65519);
}

// The profile is handed over in the file's own field, not as segments, so WriteJpegFile does the
// chunking. Cases that need a particular chunking build their segments with IccChunk.
void Profile(JpegFile& file, Metadata& expected, std::size_t size) {
    file.icc_profile = NumberedBytes(size, 3);
    expected.icc_profile = file.icc_profile;
}

void Density(JpegFile& file, Metadata& expected, int unit, int x, int y) {
    file.density_unit = static_cast<std::uint8_t>(unit);
    file.x_density = static_cast<std::uint16_t>(x);
    file.y_density = static_cast<std::uint16_t>(y);
    // JFIF's unit code is the index here: 0 for none, 1 for inch, 2 for centimetre. Any other
    // `unit` would read past the array.
    const Resolution::Unit units[] = {Resolution::Unit::kNone, Resolution::Unit::kInch,
                                      Resolution::Unit::kCentimetre};
    expected.resolution = Resolution{units[unit], static_cast<double>(x), static_cast<double>(y)};
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegMetadataRoundTrip,
    ::testing::Values(
        // libjpeg's default header, 1:1 without a unit, says nothing worth keeping.
        RoundTripCase{"nothing", [](JpegFile&, Metadata&) {}},
        RoundTripCase{"profile_in_one_chunk",
                      [](JpegFile& f, Metadata& m) { Profile(f, m, 3000); }},
        RoundTripCase{"profile_filling_one_chunk",
                      [](JpegFile& f, Metadata& m) { Profile(f, m, 65519); }},
        RoundTripCase{"profile_one_byte_over_a_chunk",
                      [](JpegFile& f, Metadata& m) { Profile(f, m, 65520); }},
        RoundTripCase{"profile_in_four_chunks",
                      [](JpegFile& f, Metadata& m) { Profile(f, m, 200000); }},
        RoundTripCase{"profile_chunks_out_of_order",
                      [](JpegFile& f, Metadata& m) {
                          // The last 400 bytes come first in the file, as chunk 2 of 2. The
                          // decoder has to join by number and not by position to get the 1,000
                          // bytes back.
                          const Bytes profile = NumberedBytes(1000, 5);
                          f.segments = {
                              IccChunk(2, 2, Bytes(profile.begin() + 600, profile.end())),
                              IccChunk(1, 2, Bytes(profile.begin(), profile.begin() + 600))};
                          m.icc_profile = profile;
                      }},
        RoundTripCase{"exif",
                      [](JpegFile& f, Metadata& m) {
                          m.exif = Exif(5000);
                          f.segments = {WithSignature(kApp1, kExifSignature, m.exif)};
                      }},
        RoundTripCase{"xmp",
                      [](JpegFile& f, Metadata& m) {
                          m.xmp = Xmp(400);
                          f.segments = {WithSignature(kApp1, kXmpSignature, BytesOf(m.xmp))};
                      }},
        RoundTripCase{
            "comments",
            [](JpegFile& f, Metadata& m) {
                // The second comment has a line break and a NUL inside it, and its length of 8 is
                // given so that the NUL and the `x` after it are kept. A decoder that treated
                // comments as C strings would lose the end.
                m.comments = {"Made by hand", std::string("caf\xC3\xA9\n\0x", 8)};
                f.segments = {{kCom, BytesOf(m.comments[0])}, {kCom, BytesOf(m.comments[1])}};
            }},
        RoundTripCase{"dots_per_inch",
                      [](JpegFile& f, Metadata& m) { Density(f, m, 1, 300, 300); }},
        RoundTripCase{"dots_per_centimetre",
                      [](JpegFile& f, Metadata& m) { Density(f, m, 2, 118, 59); }},
        RoundTripCase{"aspect_ratio_only",
                      [](JpegFile& f, Metadata& m) { Density(f, m, 0, 2, 1); }},
        // Other APP1 and APP2 contents are not EXIF, XMP or a profile.
        RoundTripCase{"foreign_segments",
                      [](JpegFile& f, Metadata&) {
                          // The expected metadata stays empty, and the round trip also demands
                          // that there be no notes, so these segments are passed over in silence.
                          // The second starts with `Exif` but lacks the two NULs that complete the
                          // signature.
                          f.segments = {
                              WithSignature(kApp1,
                                            std::string("http://ns.adobe.com/xmp/extension/\0", 35),
                                            BytesOf("0123456789ABCDEF0123456789ABCDEF")),
                              WithSignature(kApp1, "Exif", BytesOf("no nul bytes")),
                              WithSignature(kApp2, "MPF\0", NumberedBytes(40, 1))};
                      }},
        RoundTripCase{"everything",
                      [](JpegFile& f, Metadata& m) {
                          // All kinds together, to show that they do not disturb each other. This
                          // profile takes three chunks, and the comments must keep their order.
                          Profile(f, m, 140000);
                          Density(f, m, 1, 72, 72);
                          m.exif = Exif(30000);
                          m.xmp = Xmp(2000);
                          m.comments = {"one", "two"};
                          f.segments = {WithSignature(kApp1, kExifSignature, m.exif),
                                        WithSignature(kApp1, kXmpSignature, BytesOf(m.xmp)),
                                        {kCom, BytesOf("one")},
                                        {kCom, BytesOf("two")}};
                      }}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        return std::string(info.param.name);
    });

// ---- ICC chunks that do not make a profile -------------------------------------------------

struct BrokenIccCase {
    const char* name;
    std::vector<Segment> chunks;
};

void PrintTo(const BrokenIccCase& c, std::ostream* os) { *os << c.name; }

class JpegBrokenIcc : public ::testing::TestWithParam<BrokenIccCase> {};

// A bad set of chunks costs the profile and nothing else. There is one note for the whole profile,
// however many chunks are at fault, and the comment placed after the chunks shows that reading
// went on past them.
TEST_P(JpegBrokenIcc, ProfileDroppedWithANotePictureKept) {
    JpegFile file = ColourFile();
    file.segments = GetParam().chunks;
    file.segments.push_back({kCom, BytesOf("still here")});
    const DecodedPicture decoded = DecodeOk(WriteJpegFile(file));
    EXPECT_TRUE(decoded.metadata.icc_profile.empty())
        << decoded.metadata.icc_profile.size() << " bytes of profile kept";
    // Stops here if there is no note, since the next line reads the first one.
    ASSERT_EQ(decoded.notes.size(), 1u);
    EXPECT_NE(decoded.notes[0].find("ICC profile"), std::string::npos) << decoded.notes[0];
    EXPECT_EQ(decoded.metadata.comments, std::vector<std::string>{"still here"});
    EXPECT_EQ(decoded.image.width(), file.width);
}

// The chunks share this one piece, so what is wrong in a case lies in the numbering, except in the
// one with no data.
const Bytes kPiece = NumberedBytes(100, 9);

// A profile needs each number from 1 to the count exactly once, the same count in every chunk, and
// some data. Thus "duplicate" is refused although both of its numbers are there, and
// "last_missing" although its chunks run in order, because they say 3 and only two exist.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegBrokenIcc,
    ::testing::Values(
        BrokenIccCase{"gap", {IccChunk(1, 3, kPiece), IccChunk(3, 3, kPiece)}},
        BrokenIccCase{"duplicate",
                      {IccChunk(1, 2, kPiece), IccChunk(1, 2, kPiece), IccChunk(2, 2, kPiece)}},
        BrokenIccCase{"counts_disagree", {IccChunk(1, 2, kPiece), IccChunk(2, 3, kPiece)}},
        BrokenIccCase{"sequence_zero", {IccChunk(0, 1, kPiece)}},
        BrokenIccCase{"sequence_past_count", {IccChunk(1, 1, kPiece), IccChunk(2, 1, kPiece)}},
        BrokenIccCase{"last_missing", {IccChunk(1, 3, kPiece), IccChunk(2, 3, kPiece)}},
        BrokenIccCase{"no_data", {IccChunk(1, 1, {})}}),
    [](const ::testing::TestParamInfo<BrokenIccCase>& info) {
        return std::string(info.param.name);
    });

// ---- What the encoder leaves out, and how it writes density ---------------------------------

TEST(JpegEncoderRoom, WhatFitsOneSegmentIsWrittenWhatDoesNotIsLeftOut) {
    struct Case {
        const char* name;
        std::size_t exif;
        std::size_t xmp;
        std::size_t comment;
        bool fits;
    };
    // A segment holds 65,533 bytes: "Exif\0\0" takes 6 and XMP's namespace 29.
    for (const Case& c : {Case{"largest", 65527, 65504, 65533, true},
                          Case{"one_byte_too_many", 65528, 65505, 65534, false}}) {
        // The largest sizes fill the segment exactly: 6 + 65,527, 29 + 65,504 and a comment's
        // 65,533 with no signature all come to 65,533. The other case is one byte over in all
        // three.
        SCOPED_TRACE(c.name);
        Metadata metadata;
        metadata.exif = Exif(c.exif);
        metadata.xmp = Xmp(c.xmp);
        // The short comment shows that one that is too long is left out alone and does not take
        // its neighbours with it.
        metadata.comments = {std::string(c.comment, 'c'), "short"};
        const DecodedPicture decoded = DecodeOk(EncodeMetadata(metadata));
        EXPECT_EQ(decoded.metadata.exif.size(), c.fits ? c.exif : 0u);
        EXPECT_EQ(decoded.metadata.xmp.size(), c.fits ? c.xmp : 0u);
        const std::vector<std::string> comments =
            c.fits ? metadata.comments : std::vector<std::string>{"short"};
        EXPECT_EQ(decoded.metadata.comments, comments);
    }
}

// The chunk count is a single byte, so 255 full chunks, 16,707,345 bytes, are the most a JPEG can
// carry. One byte more would need a 256th chunk, and then the whole profile is left out, not cut.
// Taking that byte off again tests the limit from the other side.
TEST(JpegEncoderRoom, ProfileOverTwoHundredFiftyFiveChunksIsLeftOut) {
    Metadata metadata;
    metadata.icc_profile = NumberedBytes(255 * 65519 + 1, 4);
    EXPECT_TRUE(DecodeOk(EncodeMetadata(metadata)).metadata.icc_profile.empty());
    metadata.icc_profile.pop_back();
    EXPECT_TRUE(
        SameBytes(metadata.icc_profile, DecodeOk(EncodeMetadata(metadata)).metadata.icc_profile));
}

struct DensityCase {
    const char* name;
    Resolution resolution;
    int unit, x, y;  // what the JFIF header says
};

void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

class JpegDensity : public ::testing::TestWithParam<DensityCase> {};

// Reads the header's bytes and not the decoder's view of them, because the decoder reports nothing
// for the default 1:1 and so could not tell it from a missing density.
TEST_P(JpegDensity, JfifHeaderSays) {
    const DensityCase& c = GetParam();
    Metadata metadata;
    metadata.resolution = c.resolution;
    const std::vector<Segment> segments = ReadSegments(EncodeMetadata(metadata));
    ASSERT_FALSE(segments.empty());
    // The JFIF segment has to come first. After its five-byte name and two bytes of version, the
    // unit is at offset 7 and the densities follow as big-endian pairs, so 300 is stored as 1 and
    // 44.
    const Segment& jfif = segments.front();
    ASSERT_EQ(jfif.marker, kApp0);
    ASSERT_GE(jfif.data.size(), 12u);
    ASSERT_EQ(std::string(jfif.data.begin(), jfif.data.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(jfif.data[7], c.unit);
    EXPECT_EQ(jfif.data[8] << 8 | jfif.data[9], c.x);
    EXPECT_EQ(jfif.data[10] << 8 | jfif.data[11], c.y);
}

constexpr auto kInch = Resolution::Unit::kInch;
constexpr auto kCentimetre = Resolution::Unit::kCentimetre;
constexpr auto kNoUnit = Resolution::Unit::kNone;

// Densities are whole numbers from 1 to 65535. A fractional value per centimetre goes out per
// inch: 28.35 x 2.54 = 72.009, written as 72. A value too large per inch is tried per centimetre,
// then clamped if still too large. An aspect ratio is scaled as a pair to keep its shape:
// 100000:50000 becomes 65535:32767.5, rounded to 32768. A zero or a NaN on one axis discards both,
// leaving the default 1:1.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegDensity,
    ::testing::Values(DensityCase{"whole_dpi", {kInch, 300, 300}, 1, 300, 300},
                      DensityCase{"rounded_dpi", {kInch, 300.4, 299.6}, 1, 300, 300},
                      DensityCase{"whole_per_centimetre", {kCentimetre, 28, 28}, 2, 28, 28},
                      // PNG's 72 dpi: 2835 per metre, 28.35 per centimetre, 72.009 per inch.
                      DensityCase{"png_72_dpi", {kCentimetre, 28.35, 28.35}, 1, 72, 72},
                      DensityCase{"png_300_dpi", {kCentimetre, 118.11, 118.11}, 1, 300, 300},
                      DensityCase{"aspect", {kNoUnit, 4, 3}, 0, 4, 3},
                      DensityCase{
                          "aspect_scaled_into_range", {kNoUnit, 100000, 50000}, 0, 65535, 32768},
                      DensityCase{"below_one_clamped", {kInch, 0.2, 0.2}, 1, 1, 1},
                      DensityCase{"huge_clamped", {kInch, 1e9, 1e9}, 2, 65535, 65535},
                      DensityCase{"square_aspect_is_the_default", {kNoUnit, 5, 5}, 0, 1, 1},
                      DensityCase{"zero_is_the_default", {kInch, 0, 300}, 0, 1, 1},
                      DensityCase{"not_a_number_is_the_default",
                                  {kInch, std::numeric_limits<double>::quiet_NaN(), 72},
                                  0,
                                  1,
                                  1}),
    [](const ::testing::TestParamInfo<DensityCase>& info) { return std::string(info.param.name); });

// ---- Grey ------------------------------------------------------------------------------------

TEST(JpegGrey, GreyFileIsAGreyPictureAndIsWrittenWithOneComponent) {
    const Picture source = PhotoPicture(20, 12);
    JpegFile file;
    file.width = source.width;
    file.height = source.height;
    file.colours = JpegColours::kGrey;
    // One sample a pixel: the red value of each RGB triple serves as the grey.
    for (std::size_t i = 0; i < source.rgb.size(); i += 3) {
        file.samples.push_back(source.rgb[i]);
    }
    const Bytes input = WriteJpegFile(file);
    ASSERT_EQ(FrameComponents(input), 1);
    const DecodedPicture decoded = DecodeOk(input);
    EXPECT_TRUE(decoded.image.is_grey());
    const Picture pixels = FromImage(decoded.image);
    // FromImage gives three values a pixel even for a grey picture. They must be exactly equal,
    // since a conversion through colour could leave a slight tint.
    for (std::size_t i = 0; i < pixels.rgb.size(); i += 3) {
        ASSERT_TRUE(pixels.rgb[i] == pixels.rgb[i + 1] && pixels.rgb[i] == pixels.rgb[i + 2])
            << "pixel " << i / 3 << " is " << int{pixels.rgb[i]} << "," << int{pixels.rgb[i + 1]}
            << "," << int{pixels.rgb[i + 2]};
    }

    // The frame header is checked as well as the picture, because a grey picture written with
    // three components would look the same when decoded.
    const Bytes written = EncodeOk(decoded.image, decoded.metadata);
    EXPECT_EQ(FrameComponents(written), 1);
    const DecodedPicture again = DecodeOk(written);
    EXPECT_TRUE(again.image.is_grey());
    // Encoding again loses a little, hence the tolerance. The comparison is with the first decoded
    // picture and not the source, so only the second encoding counts.
    EXPECT_TRUE(ClosePicture(pixels, FromImage(again.image), 4.0));
}

// The counterpart of the grey test: without it, a decoder that called every picture grey would
// pass.
TEST(JpegGrey, ColourFileIsNotGreyAndIsWrittenWithThreeComponents) {
    const DecodedPicture decoded = DecodeOk(WriteJpegFile(ColourFile()));
    EXPECT_FALSE(decoded.image.is_grey());
    EXPECT_EQ(FrameComponents(EncodeOk(decoded.image, decoded.metadata)), 3);
}

}  // namespace
}  // namespace filterhost::test

#endif  // FILTERHOST_WITH_JPEG
