// Runs a filter made for 24-bit pixels over pictures of any channel count and sample size held
// with any strides, such as a numpy array's.
//
// A warp only moves whole pixels, and where a pixel goes depends on the geometry alone, so each
// byte of a sample (the high and the low byte of a 16-bit one alike) can travel as one plane:
// the planes go through the filter three at a time, packed into the three bytes of a
// PixelBuffer24 pixel, and come out moved exactly as whole samples would be.

#ifndef RIPPLE_PYTHON_PLANE_FILTER_H
#define RIPPLE_PYTHON_PLANE_FILTER_H

#include <cstddef>
#include <cstdint>

#include "image_filter.h"
#include "pipeline/expected.h"

namespace ripple_python {

// Where the bytes of a height x width x channels picture are. Strides are in bytes and may be
// negative; a sample is `sample_bytes` bytes at its address.
struct PlaneLayout {
    std::int64_t height = 0;
    std::int64_t width = 0;
    std::int64_t channels = 0;      // 1 to 4
    std::int64_t sample_bytes = 0;  // 1 or 2
    std::int64_t row_stride = 0;
    std::int64_t pixel_stride = 0;
    std::int64_t channel_stride = 0;
};

// Checks a layout: channels 1 to 4, samples of 1 or 2 bytes, sides from 0 up to what a filter's
// signed 32-bit arguments take, every buffer addressable. The failure says what was expected.
filterhost::Status CheckPlaneLayout(const PlaneLayout& layout);

// Writes the filtered `source` into `destination`; both have `layout`'s sizes, each its own
// strides. They must not overlap. An empty picture (a side of 0) writes nothing and succeeds.
// Allocates two PixelBuffer24 images of the picture's size. Fails when memory runs out or
// Apply does not return 1. Uses nothing but its arguments, so threads may run it at once with
// a filter each.
filterhost::Status FilterPlanes(ImageFilter& filter, const PlaneLayout& layout,
                                const std::uint8_t* source, const PlaneLayout& destination_layout,
                                std::uint8_t* destination);

}  // namespace ripple_python

#endif  // RIPPLE_PYTHON_PLANE_FILTER_H
