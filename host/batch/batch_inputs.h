// The pictures a batch works on: the INPUTs as given, each folder among them standing for the
// pictures in it, found before anything runs.

#ifndef RIPPLE_HOST_BATCH_INPUTS_H
#define RIPPLE_HOST_BATCH_INPUTS_H

#include <string>
#include <vector>

#include "picture/expected.h"

namespace filterhost {

struct BatchInput {
    std::string path;  // a file, or "-" for standard input
    // For a picture found in a folder INPUT, the folder it is in relative to that INPUT ("" at
    // its top); "" for an INPUT named itself. -o's %d stands for it.
    std::string folder;
};

// A folder INPUT that gave no pictures, and why.
struct FolderProblem {
    std::string folder;
    Failure failure;
};

struct BatchInputs {
    std::vector<BatchInput> pictures;
    std::vector<FolderProblem> problems;
};

// `arguments` in their order, each folder replaced by the pictures in it, sorted by name, and
// with `recursive` by those in its subfolders too. A picture is a file with an extension of a
// format this build reads (.jpg, .png, ...): listing a folder opens none of its files, and
// whatever else a folder holds (notes, sidecar files) is left alone. Names starting with "."
// are hidden and skipped, files and folders alike; links to folders are not followed, so that
// a link back up the tree cannot loop. Anything that is not a folder, including names that do
// not exist, stays as it is, for reading to report.
BatchInputs ListBatchInputs(const std::vector<std::string>& arguments, bool recursive);

// Whether `name` is a folder (following links). "-" is not.
bool IsFolder(const std::string& name);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BATCH_INPUTS_H
