/*
 * Turns the arguments of a batch into the list of pictures it works on. ListBatchInputs goes
 * through them in order: what IsFolder refuses is passed on unopened, and a folder goes to
 * ListFolder, which fills a list of that argument's own. That list joins the result only once it
 * is complete, so a folder that fails part way leaves one problem and none of its pictures.
 */
#include "batch/batch_inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "codecs/format_table.h"
#include "platform/native_path.h"
#include "platform/standard_streams.h"

namespace filterhost {

namespace {

namespace fs = std::filesystem;

// An extension of a known format that this build cannot read counts as no picture, just like an
// unknown one.
bool IsPictureName(const fs::path& name) {
    const FormatInfo* const format = FormatFromExtension(NativeFromPath(name));
    return format && FormatReadable(*format);
}

bool IsHidden(const fs::path& name) {
    const std::string text = NativeFromPath(name);
    return !text.empty() && text[0] == '.';
}

// Adds the pictures in `folder` (and below it with `recursive`) to `found`, as paths with the
// folder relative to the INPUT, `relative`. Fails when the folder cannot be listed.
Status ListFolder(const fs::path& folder, const fs::path& relative, bool recursive,
                  std::vector<BatchInput>& found) {
    // Serves both the opening and each step of the iteration: a failure in either ends the loop,
    // and only the test after the loop tells it from a normal end.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    std::vector<fs::path> subfolders;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        const fs::path name = entry.path().filename();
        if (IsHidden(name)) {
            continue;
        }
        // Kept apart from `error`, so that an entry whose kind cannot be found out is passed over
        // and the listing goes on.
        std::error_code kind_error;
        if (entry.is_symlink(kind_error) && fs::is_directory(entry.path(), kind_error)) {
            continue;
        }
        if (entry.is_directory(kind_error)) {
            if (recursive) {
                subfolders.push_back(name);
            }
        } else if (entry.is_regular_file(kind_error) && IsPictureName(name)) {
            found.push_back(BatchInput{NativeFromPath(entry.path()), NativeFromPath(relative)});
        }
    }
    if (error) {
        return Failure{"cannot list the folder: " + error.message(), ErrorKind::kRead};
    }
    // For the argument "trip", the file trip/day1/a.jpg is found here one level down, with the
    // path "trip/day1/a.jpg" and the folder "day1".
    for (const fs::path& subfolder : subfolders) {
        if (Status listed = ListFolder(folder / subfolder, relative / subfolder, true, found);
            !listed) {
            return Failure{NativeFromPath(folder / subfolder) + ": " + listed.reason(),
                           ErrorKind::kRead};
        }
    }
    return {};
}

}  // namespace

bool IsFolder(const std::string& name) {
    std::error_code error;
    return name != kStandardStream && fs::is_directory(PathFromNative(name), error);
}

BatchInputs ListBatchInputs(const std::vector<std::string>& arguments, bool recursive) {
    BatchInputs inputs;
    for (const std::string& argument : arguments) {
        if (!IsFolder(argument)) {
            inputs.pictures.push_back(BatchInput{argument, {}});
            continue;
        }
        std::vector<BatchInput> found;
        if (Status listed = ListFolder(PathFromNative(argument), {}, recursive, found); !listed) {
            inputs.problems.push_back(FolderProblem{argument, listed.failure()});
            continue;
        }
        if (found.empty()) {
            inputs.problems.push_back(FolderProblem{
                argument,
                Failure{recursive ? "no pictures in this folder or its subfolders"
                                  : "no pictures in this folder (-r looks in its subfolders)",
                        ErrorKind::kRead}});
            continue;
        }
        // directory_iterator gives entries in no set order, so sorting makes runs repeatable.
        // Nothing removes duplicates: a picture named itself and also found in a folder is listed
        // twice.
        std::sort(found.begin(), found.end(),
                  [](const BatchInput& a, const BatchInput& b) { return a.path < b.path; });
        inputs.pictures.insert(inputs.pictures.end(), found.begin(), found.end());
    }
    return inputs;
}

}  // namespace filterhost
