// A numpy array's picture as filterhost's Image and back, so that an array goes through the
// filter by the host's own FilterImage: copied once into an Image (any strides, any byte
// order), filtered, copied out. A 1-channel array is a grey picture, a 2-channel one grey with
// alpha, 3 channels RGB and 4 RGBA; 16-bit samples keep their low bytes in the Image's low
// planes.

#ifndef RIPPLE_PYTHON_ARRAY_IMAGE_H
#define RIPPLE_PYTHON_ARRAY_IMAGE_H

#include <cstdint>

#include "image_filter.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace ripple_python {

// Where the bytes of a height x width x channels picture are. Strides are in bytes and may be
// negative; a sample is `sample_bytes` bytes at its address, its high byte `high_byte` bytes
// into them (1 for a little-endian 16-bit sample, 0 for a big-endian one).
struct ArrayLayout {
    std::int64_t height = 0;
    std::int64_t width = 0;
    std::int64_t channels = 0;      // 1 to 4
    std::int64_t sample_bytes = 0;  // 1 or 2
    std::int64_t row_stride = 0;
    std::int64_t pixel_stride = 0;
    std::int64_t channel_stride = 0;
    std::int64_t high_byte = 0;  // 0, or 1 for 2-byte samples
};

// Checks a layout: channels 1 to 4, samples of 1 or 2 bytes with their high byte in them,
// sides from 0 up to what a filter's signed 32-bit arguments take, every buffer addressable.
// The failure says what was expected.
filterhost::Status CheckArrayLayout(const ArrayLayout& layout);

// The picture at `source` as an Image of its own memory, for a layout CheckArrayLayout
// accepts with no side of 0. Fails when memory runs out.
filterhost::Expected<filterhost::Image> ImageFromArray(const ArrayLayout& layout,
                                                       const std::uint8_t* source);

// Writes `image` into the array at `destination`, whose layout has the image's sides and the
// channel count and sample size of the array it was made from.
void ImageToArray(const filterhost::Image& image, const ArrayLayout& layout,
                  std::uint8_t* destination);

// Writes the filtered `source` into `destination`; both have `layout`'s sizes, each its own
// strides. They may overlap: the source is copied whole before anything is written. An empty
// picture (a side of 0) writes nothing and succeeds. Fails with filterhost's words when memory
// runs out or Apply does not return 1. Uses nothing but its arguments, so threads may run it
// at once with a filter each.
filterhost::Status FilterArray(ImageFilter& filter, const ArrayLayout& layout,
                               const std::uint8_t* source, const ArrayLayout& destination_layout,
                               std::uint8_t* destination);

}  // namespace ripple_python

#endif  // RIPPLE_PYTHON_ARRAY_IMAGE_H
