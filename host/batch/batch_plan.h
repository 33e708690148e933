// The pictures a run makes, each with its output and format, checked before anything runs:
// filterhost's own rules for every host (the command line, the Python package).

#ifndef RIPPLE_HOST_BATCH_PLAN_H
#define RIPPLE_HOST_BATCH_PLAN_H

#include <optional>
#include <string>
#include <vector>

#include "pipeline/picture_pipeline.h"

namespace filterhost {

// What a run asks for: its INPUTs and where their pictures go.
struct BatchRequest {
    std::vector<std::string> inputs;
    // The OUTPUT of `INPUT OUTPUT`, or the PATTERN of -o.
    std::string output;
    bool output_is_pattern = false;
    bool recursive = false;              // folder INPUTs with their subfolders
    bool overwrite = false;              // an output may replace its own input
    const FormatInfo* format = nullptr;  // otherwise each output's extension
};

struct BatchPlan {
    std::vector<PictureJob> jobs;
    // What is wrong, each with the file it is about; an empty file for a failure about no one
    // file (a clash between outputs, a bad pattern).
    std::vector<FileFailure> problems;
    // Whether the problems stop the whole run. A folder INPUT without pictures does not: the
    // other pictures still go.
    bool stopped = false;
};

// Lists the pictures of `request`'s INPUTs (folders opened), names their outputs, and checks
// that no two write one file, that no original is replaced unasked, that every output has a
// format and that every output folder is there. Makes the mirrored folders of %d only once
// every other check has passed.
BatchPlan PlanBatch(const BatchRequest& request);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BATCH_PLAN_H
