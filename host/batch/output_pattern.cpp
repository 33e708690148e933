#include "batch/output_pattern.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "platform/native_path.h"
#include "platform/standard_streams.h"

namespace filterhost {

Expected<std::string> ExpandOutputPattern(const std::string& pattern, const std::string& input) {
    std::string expanded;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            expanded += pattern[i];
            continue;
        }
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (next == '%') {
            expanded += '%';
        } else if (next == 's') {
            if (input == kStandardStream) {
                return Failure{"%s in -o " + pattern +
                                   " has no name to stand for with standard "
                                   "input (-) as INPUT",
                               ErrorKind::kUsage};
            }
            expanded += NativeFromPath(PathFromNative(input).stem());
        } else {
            return Failure{"-o " + pattern + ": % must be followed by s or %", ErrorKind::kUsage};
        }
        ++i;
    }
    return expanded;
}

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

Status CheckOutputsDistinct(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs) {
    std::map<std::string, std::size_t> written;  // identity -> the picture writing it
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto [at, inserted] = written.emplace(OutputIdentity(outputs[i]), i);
        if (!inserted) {
            const std::size_t first = at->second;
            return Failure{"INPUT " + inputs[first] + " and INPUT " + inputs[i] +
                               " would both write " + outputs[i],
                           ErrorKind::kUsage};
        }
    }
    if (outputs.size() < 2) {
        return {};
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i] == kStandardStream) {
            continue;
        }
        const auto at = written.find(OutputIdentity(inputs[i]));
        if (at != written.end() && at->second != i) {
            return Failure{"the output of INPUT " + inputs[at->second] + " would replace INPUT " +
                               inputs[i] + " before or after it is read",
                           ErrorKind::kUsage};
        }
    }
    return {};
}

}  // namespace filterhost
