/*
 * Runs shell commands through popen and collects their standard output until it ends; a program
 * counts as present when the shell's command -v prints anything for it.
 */
#include "tool_output.h"

#include <cstdio>

namespace filterhost::test {

std::string ToolOutput(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return text;
}

bool HaveTool(const std::string& program) {
    return !ToolOutput("command -v '" + program + "'").empty();
}

}  // namespace filterhost::test
