// Running the command-line tools some tests make or read their files with (exiftool,
// ImageMagick), which are never the code under test.

#ifndef RIPPLE_TESTS_HOST_TOOL_OUTPUT_H
#define RIPPLE_TESTS_HOST_TOOL_OUTPUT_H

#include <string>

namespace filterhost::test {

// Runs `command`, a shell command of the test's own making, and gives its standard output.
std::string ToolOutput(const std::string& command);

// Whether `program` is on PATH.
bool HaveTool(const std::string& program);

}  // namespace filterhost::test

#endif  // RIPPLE_TESTS_HOST_TOOL_OUTPUT_H
