// Bad files of several formats, each made in its format's tests by the writers kept there, and
// checked alike by bad_input_table_test.cpp.

#ifndef RIPPLE_TESTS_HOST_CODECS_BAD_INPUT_CASES_H
#define RIPPLE_TESTS_HOST_CODECS_BAD_INPUT_CASES_H

#include <string>
#include <vector>

#include "picture/image.h"
#include "test_pictures.h"

namespace filterhost::test {

struct DamagedFile {
    std::string name;  // what is wrong with it
    Bytes bytes;
    std::string reason;  // what the decoder's reason starts with
};

// A good file of more pixels than `limits` allow.
struct TooLargeFile {
    std::string name;
    Bytes bytes;
    ImageLimits limits;
};

// A damaged file given to filterhost as `input`, to be written as `output`, both in one
// folder.
struct DamagedRun {
    std::string input;
    Bytes bytes;
    std::string output;
    std::string reason;  // what follows "filterhost: INPUT: "
};

struct FormatBadFiles {
    std::vector<DamagedFile> damaged = {};
    std::vector<TooLargeFile> too_large = {};
    std::vector<DamagedRun> runs = {};
};

// Each where its format is built (FILTERHOST_WITH_*), in its format's tests.
FormatBadFiles HeifBadFiles();
FormatBadFiles JxlBadFiles();
FormatBadFiles Jpeg2000BadFiles();
FormatBadFiles WebpBadFiles();
FormatBadFiles TiffBadFiles();
FormatBadFiles GifBadFiles();
FormatBadFiles PnmBadFiles();

}  // namespace filterhost::test

#endif  // RIPPLE_TESTS_HOST_CODECS_BAD_INPUT_CASES_H
