// PNG input files written with libpng, for the decoders' tests.

#ifndef RIPPLE_TESTS_HOST_PNG_TEST_FILES_H
#define RIPPLE_TESTS_HOST_PNG_TEST_FILES_H

#include "test_pictures.h"

namespace filterhost::test {

// PNG input of any kind, written with libpng. Samples of `picture` are reduced to the bit
// depth: grey takes the red channel, 16-bit samples are a 16-bit picture's own or v * 257,
// low depths keep the top bits.
struct PngKind {
    int colour_type;  // PNG_COLOR_TYPE_*
    int bit_depth;    // 1, 2, 4, 8 or 16
    bool interlaced = false;
    bool transparent_colour = false;  // a tRNS chunk: one colour (or palette entries) clear
};
Bytes WritePng(const Picture& picture, const PngKind& kind);
// What the host should decode that file to.
Picture ExpectedPng(const Picture& picture, const PngKind& kind);

}  // namespace filterhost::test

#endif  // RIPPLE_TESTS_HOST_PNG_TEST_FILES_H
