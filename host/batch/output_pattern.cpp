/*
 * Names the output of each picture and checks that the names of a run do not collide.
 * ExpandOutputPattern and SingleOutput give a path together with the folder that must be there for
 * it. CheckOutputsDistinct then takes the whole run and compares outputs with each other by
 * OutputIdentity, with inputs already there by IdentifyFile, and with the remaining inputs by name
 * again.
 */
#include "batch/output_pattern.h"

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "platform/file_identity.h"
#include "platform/native_path.h"
#include "platform/standard_streams.h"

namespace filterhost {

namespace {

// The folder `path` is in; "." for a bare name.
std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = PathFromNative(path).parent_path();
    return folder.empty() ? std::string(".") : NativeFromPath(folder);
}

// The last part of `input`'s name, without the separators a folder's name may end with.
std::filesystem::path LastName(const std::string& input) {
    // "photos/trip/" has no filename, so one step up gives "photos/trip" and the answer "trip".
    // The has_relative_path test ends the loop at a root such as "/", which is its own parent.
    std::filesystem::path name = PathFromNative(input);
    while (!name.has_filename() && name.has_relative_path()) {
        name = name.parent_path();
    }
    return name.filename();
}

}  // namespace

// For a picture in the folder "day1", in/day1/a.jpg with the pattern out/%d/%s.png becomes
// out/day1/a.png, with "out" as its existing folder.
Expected<OutputName> ExpandOutputPattern(const std::string& pattern, const BatchInput& input) {
    std::string expanded;
    std::optional<std::string> before_folder;  // what came before the first %d
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            expanded += pattern[i];
            continue;
        }
        // A % at the very end gets '\0' here and so falls through to the failure below.
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (next == '%') {
            expanded += '%';
        } else if (next == 's') {
            if (input.path == kStandardStream) {
                return Failure{"%s in -o " + pattern +
                                   " has no name to stand for with standard "
                                   "input (-) as INPUT",
                               ErrorKind::kUsage};
            }
            // Only the last extension goes, so a.jpg and a.png both give "a"; CheckOutputsDistinct
            // catches the clash.
            expanded += NativeFromPath(LastName(input.path).stem());
        } else if (next == 'd') {
            // Tests whether a value was set, not whether it is empty: a pattern starting with %d
            // stores "", which FolderOf below turns into ".".
            if (!before_folder) {
                before_folder = expanded;
            }
            expanded += input.folder;
            // At the top of a folder INPUT, %d/%s.jpg would otherwise become "/a.jpg", a file in
            // the root folder, so the separator after %d is skipped too.
            if (input.folder.empty() && i + 2 < pattern.size() && IsPathSeparator(pattern[i + 2])) {
                ++i;
            }
        } else {
            return Failure{"-o " + pattern + ": % must be followed by s, d or %",
                           ErrorKind::kUsage};
        }
        ++i;
    }
    if (expanded == kStandardStream) {
        return OutputName{expanded, {}, false};
    }
    // "out/%d/..." must have "out" there; "out/x%d/..." too.
    const std::string existing =
        before_folder ? FolderOf(*before_folder + "x") : FolderOf(expanded);
    return OutputName{expanded, existing, true};
}

// The false means that a missing folder is reported, not made.
OutputName SingleOutput(const std::string& output) {
    return OutputName{output, output == kStandardStream ? std::string() : FolderOf(output), false};
}

// The result is a key for comparing names, not a path to open. The name is made absolute first
// because weakly_canonical can leave a relative name relative when no part of it exists, and one
// file would then have two keys.
std::string OutputIdentity(const std::string& path) {
    if (path == kStandardStream) {
        return path;
    }
    std::error_code error;
    std::filesystem::path name = std::filesystem::absolute(PathFromNative(path), error);
    if (error) {
        name = PathFromNative(path);
    }
    // weakly_canonical follows links and resolves ".." in the part that exists, and normalises
    // the rest lexically.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(name, error);
    if (error) {
        resolved = name.lexically_normal();
    }
    return NameForComparison(resolved);
}

// Both lists must be of one length, with outputs[i] made from inputs[i]. The first clash found is
// the one returned.
Status CheckOutputsDistinct(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs, bool overwrite) {
    std::map<std::string, std::size_t> written;  // identity -> the picture writing it
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // emplace leaves an existing entry alone, so `at` still names the earlier picture. Two
        // outputs to standard output clash here as well, as "-" is its own identity.
        const auto [at, inserted] = written.emplace(OutputIdentity(outputs[i]), i);
        if (!inserted) {
            const std::size_t first = at->second;
            return Failure{"INPUT " + inputs[first] + " and INPUT " + inputs[i] +
                               " would both write " + outputs[i],
                           ErrorKind::kUsage};
        }
    }
    const auto replaces_another = [&](std::size_t output, std::size_t input) {
        return Failure{"the output of INPUT " + inputs[output] + " would replace INPUT " +
                           inputs[input] + " before or after it is read",
                       ErrorKind::kUsage};
    };
    // By the files themselves, which also finds hard links and other mounts of one file.
    std::vector<std::optional<FileIdentity>> read(inputs.size());
    std::map<FileIdentity, std::size_t> read_by;  // identity -> the picture reading it
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i] != kStandardStream) {
            read[i] = IdentifyFile(inputs[i]);
            if (read[i]) {
                read_by.emplace(*read[i], i);
            }
        }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::optional<FileIdentity> replaced =
            outputs[i] == kStandardStream ? std::nullopt : IdentifyFile(outputs[i]);
        if (!replaced) {
            continue;
        }
        // Compared with the picture's own input before the map is asked: when one file is given
        // twice, read_by names only its first reader.
        if (*replaced == read[i]) {
            if (!overwrite) {
                return Failure{"OUTPUT " + outputs[i] + " is INPUT " + inputs[i] +
                                   " itself; --overwrite replaces originals",
                               ErrorKind::kUsage};
            }
            continue;
        }
        // `overwrite` does not help here: pictures run side by side, so another one's input could
        // be replaced before it is read.
        if (const auto at = read_by.find(*replaced); at != read_by.end()) {
            return replaces_another(i, at->second);
        }
    }
    // By name, for inputs not there yet that another picture's output would make.
    for (std::size_t i = 0; i < inputs.size() && outputs.size() > 1; ++i) {
        if (inputs[i] == kStandardStream || read[i]) {
            continue;
        }
        // With -o x_%s.jpg and the INPUTs a.jpg and x_a.jpg, the second not there yet, the first
        // picture would write x_a.jpg, which is refused.
        const auto at = written.find(OutputIdentity(inputs[i]));
        if (at != written.end() && at->second != i) {
            return replaces_another(at->second, i);
        }
    }
    return {};
}

}  // namespace filterhost
