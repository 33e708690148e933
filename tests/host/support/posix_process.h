// Private temporary folders, and filterhost run as a child process with its output captured,
// for the POSIX builds; and the paths of the built things the tests use.

#ifndef RIPPLE_TESTS_HOST_POSIX_PROCESS_H
#define RIPPLE_TESTS_HOST_POSIX_PROCESS_H

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace filterhost::test {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The names in the folder, sorted.
    std::vector<std::string> List() const;

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;
    std::string err;
};

std::ostream& operator<<(std::ostream& os, const RunResult& result);

// Runs the built filterhost with `arguments`, no input, and its output captured.
RunResult RunFilterhost(const std::vector<std::string>& arguments);

// Paths of built things the tests use.
std::string FilterhostPath();
std::string RippleModulePath();
std::string FakeModulePath(const std::string& name);  // fake_module_NAME beside the tests

}  // namespace filterhost::test

#endif  // RIPPLE_TESTS_HOST_POSIX_PROCESS_H
