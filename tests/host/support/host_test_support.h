// What the host's tests share, in one include: pictures and their fixtures and the BMP writer
// (both portable, in tests/host_support/), the POSIX process and temporary-folder helpers, and
// the PNG and JPEG writers.

#ifndef RIPPLE_TESTS_HOST_HOST_TEST_SUPPORT_H
#define RIPPLE_TESTS_HOST_HOST_TEST_SUPPORT_H

#include "bmp_writer.h"
#include "jpeg_test_files.h"
#include "png_test_files.h"
#include "posix_process.h"
#include "test_pictures.h"

#endif  // RIPPLE_TESTS_HOST_HOST_TEST_SUPPORT_H
