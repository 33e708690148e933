/*
 * Goes over the outputs twice. The first pass only looks, and gathers every folder that cannot be
 * used; the second makes the folders still lacking, and runs only if the first found no problem.
 * Each pass keeps a set of names, so that many outputs in one folder cost one check.
 */
#include "batch/output_folders.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/native_path.h"
#include "platform/standard_streams.h"

namespace filterhost {

namespace {

// Whether the folder `folder` would be made in is there ("out" is made in the current one).
bool InAFolder(const std::filesystem::path& folder) {
    // The parent of a bare name is the empty path, which is no folder to is_directory, hence the
    // ".".
    const std::filesystem::path parent = folder.parent_path();
    std::error_code error;
    return std::filesystem::is_directory(parent.empty() ? std::filesystem::path(".") : parent,
                                         error);
}

}  // namespace

std::vector<FolderProblem> PrepareOutputFolders(const std::vector<OutputName>& outputs) {
    namespace fs = std::filesystem;
    std::vector<FolderProblem> problems;
    std::set<std::string> seen;
    for (const OutputName& output : outputs) {
        // The first output with a given existing_folder settles it for the rest, its
        // folder_made_in_its_parent included.
        if (output.path == kStandardStream || !seen.insert(output.existing_folder).second) {
            continue;
        }
        std::error_code error;
        const fs::path folder = PathFromNative(output.existing_folder);
        if (fs::is_directory(folder, error)) {
            continue;
        }
        const bool there = fs::exists(folder, error);
        if (!there && output.folder_made_in_its_parent && InAFolder(folder)) {
            continue;
        }
        problems.push_back(FolderProblem{
            output.existing_folder, Failure{there ? "is not a folder, so no output can go into it"
                                                  : "no such folder to write into",
                                            ErrorKind::kUsage}});
    }
    if (!problems.empty()) {
        return problems;
    }
    std::set<std::string> made;
    for (const OutputName& output : outputs) {
        if (output.path == kStandardStream) {
            continue;
        }
        // Takes the folder of the path itself, which %d can put below existing_folder:
        // out/day1/a.jpg needs out/day1, though only "out" was checked above.
        const fs::path folder = PathFromNative(output.path).parent_path();
        if (folder.empty() || !made.insert(NativeFromPath(folder)).second) {
            continue;
        }
        std::error_code error;
        if (fs::is_directory(folder, error)) {
            continue;
        }
        // Stops at the first failure; folders made before it stay.
        fs::create_directories(folder, error);
        if (error) {
            problems.push_back(FolderProblem{
                NativeFromPath(folder),
                Failure{"cannot make the folder: " + error.message(), ErrorKind::kWrite}});
            return problems;
        }
    }
    return problems;
}

}  // namespace filterhost
