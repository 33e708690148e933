// The pictures a run makes, each with its output and format, checked before anything runs:
// filterhost's own rules for every host (the command line, the Python package).

#ifndef RIPPLE_HOST_BATCH_PLAN_H
#define RIPPLE_HOST_BATCH_PLAN_H

#include <vector>

#include "command_line.h"
#include "pipeline/picture_job.h"

namespace filterhost {

struct BatchPlan {
    std::vector<PictureJob> jobs;
    // What is wrong, each with the file it is about; an empty file for a failure about no one
    // file (a clash between outputs, a bad pattern).
    std::vector<FileFailure> problems;
    // Whether the problems stop the whole run. A folder INPUT without pictures does not: the
    // other pictures still go.
    bool stopped = false;
};

// Lists the pictures of `options`' INPUTs (folders opened), names their outputs, and checks
// that no two write one file, that no original is replaced unasked, that every output has a
// format and that every output folder is there. Makes the mirrored folders of %d only once
// every other check has passed.
BatchPlan PlanBatch(const Options& options);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BATCH_PLAN_H
