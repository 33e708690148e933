// The outputs of a batch: the name -o PATTERN gives each input, and the check that no two
// pictures write the same file and no original is replaced unasked, made before anything runs.

#ifndef RIPPLE_HOST_OUTPUT_PATTERN_H
#define RIPPLE_HOST_OUTPUT_PATTERN_H

#include <string>
#include <vector>

#include "batch/batch_inputs.h"
#include "picture/expected.h"

namespace filterhost {

struct OutputName {
    std::string path;  // the file to write, or "-"
    // The folder that must be there before the batch runs: the output's own, or, when the
    // pattern has %d, the one the mirrored folders are made in.
    std::string existing_folder;
    // Whether existing_folder may be made when the folder it is in is there: a pattern's last
    // folder is, as a copy's destination is, while a file OUTPUT's folder must be there.
    bool folder_made_in_its_parent = false;
};

// PATTERN with each %s replaced by the input's file name without its folder and its last
// extension ("photos/IMG_1.jpg" gives "IMG_1"; a trailing "/" is no part of the name), each %d
// by the input's folder relative to the folder INPUT it was found in (a separator after an
// empty %d goes with it), and each %% by %. Any other % is a usage error, as is %s for
// standard input, which has no name.
Expected<OutputName> ExpandOutputPattern(const std::string& pattern, const BatchInput& input);

// The OUTPUT of `INPUT OUTPUT`, with its folder.
OutputName SingleOutput(const std::string& output);

// What two names are compared by: the absolute path with "." and ".." resolved and, as far as
// the path exists, symbolic links followed; without letter case on Windows, whose file systems
// ignore it. "-" (standard output) is itself.
std::string OutputIdentity(const std::string& path);

// Fails (kUsage) when two outputs are the same file however they are spelt, or when an output
// is the input of another picture, whose result would then depend on which ran first. An
// output that is its own input (the same file, by any name or link) is refused too unless
// `overwrite`: the input is read whole before the output replaces it. `outputs[i]` belongs to
// `inputs[i]`.
Status CheckOutputsDistinct(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs, bool overwrite);

}  // namespace filterhost

#endif  // RIPPLE_HOST_OUTPUT_PATTERN_H
