// JPEG files for the JPEG tests, written with libjpeg directly so that the host's encoder is not
// the source of its own test input: any colour space libjpeg writes, raw marker segments (to
// make damaged ICC chunk sequences), and a walk over the segments of a file.

#ifndef RIPPLE_TESTS_HOST_JPEG_TEST_FILES_H
#define RIPPLE_TESTS_HOST_JPEG_TEST_FILES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_pictures.h"

namespace filterhost::test {

enum class JpegColours {
    kGrey,   // 1 sample a pixel
    kYCbCr,  // 3 samples a pixel (RGB), stored as YCbCr
    kCmyk,   // 4 samples a pixel, stored as they are
    kYcck,   // 4 samples a pixel (CMYK), stored as YCCK
};

struct Segment {
    int marker;  // 0xE0 + n for APPn, 0xFE for COM
    Bytes data;
};

struct JpegFile {
    std::int32_t width = 0;
    std::int32_t height = 0;
    JpegColours colours = JpegColours::kYCbCr;
    Bytes samples;              // packed, as many per pixel as `colours` says
    bool adobe_marker = false;  // APP14 "Adobe" (libjpeg needs it for YCCK)
    bool jfif = true;           // the JFIF APP0 header (never for CMYK and YCCK)
    std::uint8_t density_unit = 0;
    std::uint16_t x_density = 1;
    std::uint16_t y_density = 1;
    std::vector<Segment> segments;  // written in this order after the headers
    Bytes icc_profile;              // through jpeg_write_icc_profile, after `segments`
    int quality = 100;
    bool progressive = false;
};

Bytes WriteJpegFile(const JpegFile& file);

// The everyday case: `picture` as RGB (YCbCr) or, grey, its red channel.
struct JpegKind {
    int quality = 95;
    bool grey = false;
    bool progressive = false;
};
Bytes WriteJpeg(const Picture& picture, const JpegKind& kind);

// The samples libjpeg decodes a CMYK or YCCK file to, 4 a pixel, as stored (not inverted).
Bytes DecodeCmykSamples(const Bytes& jpeg);

// The marker segments of a file up to its first scan, in order.
std::vector<Segment> ReadSegments(const Bytes& jpeg);
// The component count in a file's frame header; 0 when there is none.
int FrameComponents(const Bytes& jpeg);

Bytes BytesOf(std::string_view text);
// `size` bytes that differ from offset to offset, for contents a codec must not alter.
Bytes NumberedBytes(std::size_t size, std::uint32_t seed);

// Fails naming the first offset that differs (or the sizes) and both values.
::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual);

}  // namespace filterhost::test

#endif  // RIPPLE_TESTS_HOST_JPEG_TEST_FILES_H
