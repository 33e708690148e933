/*
 * Builds JPEG files in memory through libjpeg and takes JPEG files apart again, so tests can
 * compare bytes, samples and markers. A simple RGB picture is first turned into a full file
 * description, and both routes end in the same compressor call sequence. Reading goes two ways:
 * libjpeg decodes four-sample files to CMYK, while a plain byte walk lists the marker segments
 * without libjpeg, and the component count is looked up in that list. The functions share no
 * state. libjpeg errors end the process, as its standard handler exits.
 */
#include "jpeg_test_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace filterhost::test {

namespace {

int SamplesPerPixel(JpegColours colours) {
    switch (colours) {
        case JpegColours::kGrey:
            return 1;
        case JpegColours::kYCbCr:
            return 3;
        case JpegColours::kCmyk:
        case JpegColours::kYcck:
            return 4;
    }
    return 0;
}

}  // namespace

// `file.samples` must hold width * height * samples per pixel bytes, since rows are read from it
// by pointer with no size check.
Bytes WriteJpegFile(const JpegFile& file) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);  // valid input only: libjpeg's own handler will do
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed; the caller has to free it.
    jpeg_mem_dest(&info, &buffer, &size);
    const int samples = SamplesPerPixel(file.colours);
    info.image_width = static_cast<JDIMENSION>(file.width);
    info.image_height = static_cast<JDIMENSION>(file.height);
    info.input_components = samples;
    info.in_color_space = samples == 1 ? JCS_GRAYSCALE : samples == 3 ? JCS_RGB : JCS_CMYK;
    // Picks the stored colour space from in_color_space (RGB becomes YCbCr, CMYK stays CMYK), so
    // that must be set before. It also resets the header flags and densities, so those are
    // assigned after it.
    jpeg_set_defaults(&info);
    if (file.colours == JpegColours::kYcck) {
        jpeg_set_colorspace(&info, JCS_YCCK);
    }
    jpeg_set_quality(&info, file.quality, TRUE);
    if (file.progressive) {
        // The scan script depends on the colour space, so this follows the YCCK choice.
        jpeg_simple_progression(&info);
    }
    info.write_JFIF_header = file.jfif ? TRUE : FALSE;
    info.write_Adobe_marker = file.adobe_marker ? TRUE : FALSE;
    info.density_unit = file.density_unit;
    info.X_density = file.x_density;
    info.Y_density = file.y_density;
    jpeg_start_compress(&info, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    for (const Segment& segment : file.segments) {
        jpeg_write_marker(&info, segment.marker, segment.data.data(),
                          static_cast<unsigned int>(segment.data.size()));
    }
    if (!file.icc_profile.empty()) {
        jpeg_write_icc_profile(&info, file.icc_profile.data(),
                               static_cast<unsigned int>(file.icc_profile.size()));
    }
    const std::size_t row_size = static_cast<std::size_t>(samples) * file.width;
    for (std::int32_t y = 0; y < file.height; ++y) {
        JSAMPROW row = const_cast<JSAMPLE*>(file.samples.data() + row_size * y);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // `buffer` and `size` are final only once jpeg_finish_compress has run; destroying the
    // compressor leaves the buffer allocated.
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

Bytes WriteJpeg(const Picture& picture, const JpegKind& kind) {
    JpegFile file;
    file.width = picture.width;
    file.height = picture.height;
    file.colours = kind.grey ? JpegColours::kGrey : JpegColours::kYCbCr;
    file.quality = kind.quality;
    file.progressive = kind.progressive;
    if (kind.grey) {
        // Takes every third byte: two pixels {10, 20, 30, 40, 50, 60} give the grey samples {10,
        // 40}.
        for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
            file.samples.push_back(picture.rgb[i]);
        }
    } else {
        file.samples = picture.rgb;
    }
    return WriteJpegFile(file);
}

Bytes DecodeCmykSamples(const Bytes& jpeg) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Must come after jpeg_read_header, which sets a default, and before jpeg_start_decompress,
    // which fixes the conversion and the output size.
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    Bytes samples(4 * static_cast<std::size_t>(info.output_width) * info.output_height);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew each
        // time: at width 2, row 1 starts at byte 8.
        JSAMPROW row =
            samples.data() + 4 * static_cast<std::size_t>(info.output_width) * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

std::vector<Segment> ReadSegments(const Bytes& jpeg) {
    std::vector<Segment> segments;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const int marker = jpeg[at + 1];
        // The big-endian length counts its own two bytes but not the marker. FF FE 00 05 a b c has
        // length 5, gives three data bytes, and moves `at` on by 7.
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        // A length below 2 would put the end of the data before its start; one past the end of the
        // file stops the walk, keeping the segments found so far.
        if (length < 2 || at + 2 + length > jpeg.size()) {
            break;
        }
        segments.push_back(
            {marker, Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
        // Entropy-coded data follows the scan header and has no length to step over.
        if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    return segments;
}

int FrameComponents(const Bytes& jpeg) {
    for (const Segment& segment : ReadSegments(jpeg)) {
        // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
        const bool frame = segment.marker >= 0xC0 && segment.marker <= 0xCF &&
                           segment.marker != 0xC4 && segment.marker != 0xC8 &&
                           segment.marker != 0xCC;
        if (frame && segment.data.size() >= 6) {
            // The data starts with one byte of precision, two of height and two of width, so the
            // component count is at index 5.
            return segment.data[5];
        }
    }
    return 0;
}

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes NumberedBytes(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (std::uint8_t& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run. The
        // top byte is used because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
    // Checked first so that the loop can index both by one offset.
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure()
               << "size " << actual.size() << ", expected " << expected.size();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int{actual[i]} << ", expected " << int{expected[i]};
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace filterhost::test
