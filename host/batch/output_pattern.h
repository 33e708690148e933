// The outputs of a batch: the name -o PATTERN gives each input, and the check that no two
// pictures write the same file, made before anything runs.

#ifndef RIPPLE_HOST_OUTPUT_PATTERN_H
#define RIPPLE_HOST_OUTPUT_PATTERN_H

#include <string>
#include <vector>

#include "pipeline/expected.h"

namespace filterhost {

// PATTERN with each %s replaced by the input's file name without its folder and its last
// extension ("photos/IMG_1.jpg" gives "IMG_1") and each %% by %. Any other % is a usage error,
// as is %s for standard input, which has no name.
Expected<std::string> ExpandOutputPattern(const std::string& pattern, const std::string& input);

// What two names are compared by: the absolute path with "." and ".." resolved and, as far as
// the path exists, symbolic links followed; without letter case on Windows, whose file systems
// ignore it. "-" (standard output) is itself.
std::string OutputIdentity(const std::string& path);

// Fails (kUsage) when two outputs are the same file however they are spelt, or when an output
// is the input of another picture, whose result would then depend on which ran first. An
// output may be its own input: the input is read whole before the output is replaced.
// `outputs[i]` belongs to `inputs[i]`.
Status CheckOutputsDistinct(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs);

}  // namespace filterhost

#endif  // RIPPLE_HOST_OUTPUT_PATTERN_H
