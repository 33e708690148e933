// Temporary folders, and filterhost run as a child process with its output captured (POSIX).

#include "posix_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// POSIX leaves it to the program to declare this; it passes the tests' own environment on to the
// child.
extern char** environ;

namespace filterhost::test {

namespace {

// An unset or empty TMPDIR falls back to /tmp.
std::filesystem::path TempRoot() {
    const char* root = std::getenv("TMPDIR");
    return root != nullptr && *root != '\0' ? root : "/tmp";
}

std::string ReadAndRemove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return text;
}

// mkstemp creates the file and writes the unique name over the X's in place. The descriptor is
// closed because the child opens the file by its path.
std::string CaptureFile() {
    std::string name = (TempRoot() / "filterhost-capture-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
        close(fd);
    }
    return name;
}

}  // namespace

TempDir::TempDir() {
    std::string name = (TempRoot() / "filterhost-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << name;
    }
    path_ = name;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
    os << "exit " << result.exit_code;
    if (result.signal != 0) {
        os << " (signal " << result.signal << ")";
    }
    return os << "\n--- stdout ---\n" << result.out << "--- stderr ---\n" << result.err;
}

RunResult RunFilterhost(const std::vector<std::string>& arguments) {
    const std::string program = FilterhostPath();
    // argv points into these strings, so words must not change once the pointers are taken and
    // must outlive the spawn.
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const std::string out_path = CaptureFile();
    const std::string err_path = CaptureFile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while this
    // process sits in waitpid. CaptureFile has already created them, hence no O_CREAT.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    RunResult result;
    // posix_spawn returns the error number itself rather than setting errno. After a failed spawn
    // exit_code keeps its -1.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
    } else {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    // Read only after the child has ended, when its output is complete; a failed spawn comes here
    // too, so the capture files are still removed.
    result.out = ReadAndRemove(out_path);
    result.err = ReadAndRemove(err_path);
    return result;
}

std::string FilterhostPath() { return FILTERHOST_PATH; }
std::string RippleModulePath() { return RIPPLE_MODULE_PATH; }
std::string FakeModulePath(const std::string& name) {
    return std::string(FAKE_MODULE_DIR) + "/fake_module_" + name + FAKE_MODULE_SUFFIX;
}

}  // namespace filterhost::test
