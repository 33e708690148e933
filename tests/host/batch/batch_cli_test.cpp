// filterhost end to end on batches, pipes, interrupts, linked outputs and the progress line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"

// POSIX leaves it to the program to declare this. Launched hands it to posix_spawn, so filterhost
// runs with the test's own environment.
extern char** environ;

namespace filterhost::test {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file does.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// filterhost started with stdin, stdout and stderr on the given files.
class Launched {
  public:
    // Returns as soon as the process has started, without waiting for it, so that a test can watch
    // it with WritingInto and send it a signal while it works. Wait then collects it.
    Launched(const std::vector<std::string>& arguments, const std::string& in,
             const std::string& out, const std::string& err) {
        // argv holds pointers into these strings, so the list must be complete before the first
        // pointer is taken: a later insertion could move the strings. The list must also outlive
        // the posix_spawn call.
        std::vector<std::string> words = {FilterhostPath()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        // The argument list has no length of its own; the null pointer marks its end.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These opens happen in the child, on descriptors 0, 1 and 2. Input is opened without
        // O_CREAT, so a missing input file makes the start fail. The two outputs are truncated, so
        // a file name used for a second run holds that run's text alone.
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // posix_spawn returns the error number itself and does not set errno, so zero is the test
        // for success. It takes words[0] as a path and does not search PATH.
        const int spawned =
            posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << words[0];
            // The value of the pid is unspecified after a failed start; -1 makes Wait return -1 at
            // once.
            pid_ = -1;
        }
    }

    void Signal(int number) const { kill(pid_, number); }

    // Whether the process has a file open for writing in `folder`: a named temporary file, or
    // one with no name yet, which /proc still shows in the folder it was made in.
    bool WritingInto(const std::filesystem::path& folder) const {
        // The links in /proc show resolved paths, so the folder has to be resolved too, or a link
        // in the temporary path would keep them from matching. The final "/" keeps a sibling such
        // as "out2" from matching "out".
        std::error_code error;
        const std::string prefix = std::filesystem::canonical(folder, error).string() + "/";
        const std::filesystem::path fds = "/proc/" + std::to_string(pid_) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            // The process goes on opening and closing files during this loop. A descriptor closed
            // after it was listed gives an error here, and that entry is passed over.
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // The exit status, or 128 + the signal that ended it.
    int Wait() const {
        // Blocks until the process ends. A successful call reaps the child, so a second call finds
        // nothing to wait for and returns -1.
        int status = 0;
        if (pid_ < 0 || waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        // For example, an exit with status 1 gives 1, and an end by SIGTERM, which is 15 on Linux,
        // gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
};

// A leading dot is the mark of a left-over temporary file in these tests;
// KillLeavesNothingUnfinished looks for the same mark in its output folder.
std::vector<std::string> Hidden(const TempDir& dir) {
    std::vector<std::string> hidden;
    for (const std::string& name : dir.List()) {
        if (name[0] == '.') {
            hidden.push_back(name);
        }
    }
    return hidden;
}

// Six pictures of several kinds, "p0" to "p5", with a damaged one at "p3".
std::vector<std::string> WriteBatch(const TempDir& dir) {
    const Picture photo = PhotoPicture(96, 64);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"p0.png", WritePng(PatternPicture(40, 30), {PNG_COLOR_TYPE_RGB, 8})},
        {"p1.jpg", WriteJpeg(photo, {})},
        {"p2.png", WritePng(PatternPicture(33, 17, true), {PNG_COLOR_TYPE_RGBA, 8})},
        {"p3.png", Bytes(100, 0x42)},
        {"p4.bmp", WriteBmp(PatternPicture(21, 40), {})},
        {"p5.jpg", WriteJpeg(PhotoPicture(50, 70), {80, true})},
    };
    // The paths keep the order of the table above, so the damaged picture is at index 3.
    // EveryJobCountWritesTheSameBytes relies on that position when it removes it.
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : files) {
        WriteFile(dir / name, bytes);
        paths.push_back(dir / name);
    }
    return paths;
}

TEST(Batch, DamagedFileIsReportedAndTheOthersWritten) {
    TempDir dir;
    std::vector<std::string> arguments = WriteBatch(dir);
    std::filesystem::create_directory(dir.path() / "out");
    // "%s" becomes the input's name without its folder and extension, so p1.jpg is written as
    // out/p1.png.
    arguments.insert(arguments.end(), {"-o", dir / "out/%s.png"});
    const RunResult result = RunFilterhost(arguments);
    EXPECT_EQ(result.exit_code, 1) << result;
    const std::string expected_err =
        "filterhost: " + (dir / "p3.png") +
        ": not a picture in a format filterhost reads (PNG, JPEG, "
        "BMP, TIFF, GIF, WebP, PNM, HEIC, AVIF, JPEG XL, JPEG 2000 or JPEG 2000 codestream)\n"
        "filterhost: 1 of 6 pictures failed\n";
    // The whole of stderr is compared, so an additional warning about one of the good pictures
    // fails the test as well.
    EXPECT_EQ(result.err, expected_err);
    EXPECT_EQ(result.out, "");
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
        written.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written,
              (std::vector<std::string>{"p0.png", "p1.png", "p2.png", "p4.png", "p5.png"}));
    // p0 and p2 go from PNG to PNG, lossless at both ends, so their outputs can be compared with
    // the rippled inputs.
    EXPECT_TRUE(SamePicture(Rippled(DecodeFile(dir / "p0.png")), DecodeFile(dir / "out/p0.png")));
    EXPECT_TRUE(SamePicture(Rippled(DecodeFile(dir / "p2.png")), DecodeFile(dir / "out/p2.png")));
}

TEST(Batch, EveryJobCountWritesTheSameBytes) {
    TempDir dir;
    std::vector<std::string> inputs = WriteBatch(dir);
    // With it left in, each run would end with status 1 and a message, and the checks for status 0
    // and an empty stderr could not hold.
    inputs.erase(inputs.begin() + 3);  // the damaged one
    // "tight": every picture is larger than the budget, so each runs alone.
    for (const char* jobs : {"1", "2", "5", "tight"}) {
        // The job count doubles as the folder name, which keeps the four sets of outputs apart for
        // the comparison below.
        std::filesystem::create_directory(dir.path() / jobs);
        std::vector<std::string> arguments = inputs;
        if (std::string(jobs) == "tight") {
            arguments.insert(arguments.end(), {"-j", "5", "--max-memory", "1K"});
        } else {
            arguments.insert(arguments.end(), {"-j", jobs});
        }
        arguments.insert(arguments.end(), {"-o", dir / (std::string(jobs) + "/%s.jpg")});
        const RunResult result = RunFilterhost(arguments);
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(result.err, "");
    }
    for (const std::string& input : inputs) {
        const std::string name = std::filesystem::path(input).stem().string() + ".jpg";
        // The run with one job is the reference for the other three. It must not be empty, or
        // empty outputs from the other runs would count as equal.
        const Bytes one = ReadFile(dir / ("1/" + name));
        ASSERT_FALSE(one.empty()) << name;
        EXPECT_EQ(ReadFile(dir / ("2/" + name)), one) << name << " at -j 2";
        EXPECT_EQ(ReadFile(dir / ("5/" + name)), one) << name << " at -j 5";
        EXPECT_EQ(ReadFile(dir / ("tight/" + name)), one) << name << " at -j 5 in 1 KiB";
    }
}

// A note of what the output format cannot hold reads the same for every picture: a batch says
// it once, with how many pictures it was said of; one picture alone gets it under its name.
TEST(Batch, WhatTheFormatCannotHoldIsSaidOnceWithACount) {
    TempDir dir;
    JpegFile commented;
    commented.width = 24;
    commented.height = 16;
    // Three samples for each of the 24 x 16 pixels, 1152 bytes in all, so the picture is one flat
    // grey.
    commented.samples.assign(24 * 16 * 3, 0x80);
    const std::string text = "taken at noon";
    // 0xFE is the marker of a JPEG comment segment, the part that BMP has no place for.
    commented.segments.push_back({0xFE, Bytes(text.begin(), text.end())});
    std::vector<std::string> arguments;
    for (const char* name : {"c0.jpg", "c1.jpg", "c2.jpg"}) {
        WriteFile(dir / name, WriteJpegFile(commented));
        arguments.push_back(dir / name);
    }
    // A picture without the comment makes the two numbers in the message differ: 3 pictures
    // concerned, of 4 in the batch.
    WriteFile(dir / "plain.jpg", WriteJpeg(PhotoPicture(24, 16), {}));
    arguments.push_back(dir / "plain.jpg");
    std::filesystem::create_directory(dir.path() / "out");
    // Both rounds write to the same names. The second replaces the first one's outputs without
    // --overwrite, since none of them is an input.
    for (const char* jobs : {"1", "3"}) {
        std::vector<std::string> batch = arguments;
        batch.insert(batch.end(), {"-j", jobs, "-o", dir / "out/%s.bmp"});
        const RunResult result = RunFilterhost(batch);
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_EQ(result.err, "filterhost: 3 of 4 pictures: BMP holds no comments; dropped them\n")
            << "at -j " << jobs;
    }
    // Here the note is headed by the output's path, one.bmp, and not by the input's.
    const RunResult one = RunFilterhost({dir / "c0.jpg", dir / "one.bmp"});
    ASSERT_EQ(one.exit_code, 0) << one;
    EXPECT_EQ(one.err,
              "filterhost: " + (dir / "one.bmp") + ": BMP holds no comments; dropped them\n");
}

TEST(Batch, ClashingOutputsAreRefusedBeforeAnythingRuns) {
    TempDir dir;
    WriteFile(dir / "a.png", WritePng(PatternPicture(8, 8), {PNG_COLOR_TYPE_RGB, 8}));
    std::filesystem::create_directory(dir.path() / "sub");
    WriteFile(dir / "sub/a.jpg", WriteJpeg(PhotoPicture(8, 8), {}));
    // Both inputs have the stem "a", so both map to out-a.bmp in the test's folder. Status 2 and
    // an unchanged listing show that neither was written.
    const RunResult result =
        RunFilterhost({dir / "a.png", dir / "sub/a.jpg", "-o", dir / "sub/../out-%s.bmp"});
    EXPECT_EQ(result.exit_code, 2) << result;
    EXPECT_NE(result.err.find("would both write"), std::string::npos) << result;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.png", "sub"}));
}

TEST(Pipes, StandardInputToStandardOutput) {
    TempDir dir;
    const Picture picture = PatternPicture(40, 30, true);
    WriteFile(dir / "in.png", WritePng(picture, {PNG_COLOR_TYPE_RGBA, 8}));
    // The first "-" is the input and the last one the output. With no output name to take an
    // extension from, --format has to name the format.
    Launched run({"-", "--format", "png", "-"}, dir / "in.png", dir / "out", dir / "err");
    ASSERT_EQ(run.Wait(), 0) << ReadText(dir / "err");
    EXPECT_EQ(ReadText(dir / "err"), "");
    EXPECT_TRUE(SamePicture(Rippled(picture), Decode(ReadFile(dir / "out"))));

    // A failure sends nothing down the pipe.
    WriteFile(dir / "bad.png", Bytes(50, 1));
    // The file "out" still holds the picture from the run above, but starting this run truncates
    // it. Empty afterwards therefore means that this run wrote nothing.
    Launched failing({"-", "--format", "bmp", "-"}, dir / "bad.png", dir / "out", dir / "err");
    EXPECT_EQ(failing.Wait(), 1);
    EXPECT_EQ(ReadText(dir / "out"), "");
    // rfind with position 0 can match only at the start, so this is a test of the prefix. Standard
    // input appears in the message as "-".
    EXPECT_EQ(ReadText(dir / "err").rfind("filterhost: -: ", 0), 0u) << ReadText(dir / "err");
}

TEST(Pipes, StandardOutputNeedsFormat) {
    TempDir dir;
    WriteFile(dir / "in.png", WritePng(PatternPicture(8, 8), {PNG_COLOR_TYPE_RGB, 8}));
    // The picture is sound and only the format is unknown, so this ends with status 2 and not with
    // the 1 of a picture that failed.
    const RunResult result = RunFilterhost({dir / "in.png", "-"});
    EXPECT_EQ(result.exit_code, 2) << result;
    EXPECT_NE(result.err.find("--format"), std::string::npos) << result;
    EXPECT_EQ(result.out, "");
}

// SIGTERM, SIGINT and SIGHUP while outputs are being written: the temporary files go, the
// pictures already done stay, and filterhost ends by the signal.
TEST(Interrupt, LeavesNoTemporaryFile) {
    TempDir dir;
    // Large enough that its PNG takes a while to write.
    WriteFile(dir / "big.jpg", WriteJpeg(PhotoPicture(3000, 2000), {90}));
    WriteFile(dir / "small.png", WritePng(PatternPicture(16, 16), {PNG_COLOR_TYPE_RGB, 8}));
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        // A small.png left from the previous signal would satisfy the wait below before this run
        // had written anything.
        std::filesystem::remove_all(dir.path() / "out");
        std::filesystem::create_directory(dir.path() / "out");
        // One job and the small picture first: it is finished while the big one is still to be
        // written, so the signal finds one output done and one in progress.
        Launched run({"-j", "1", dir / "small.png", dir / "big.jpg", "-o", dir / "out/%s.png"},
                     "/dev/null", dir / "stdout", dir / "stderr");
        // Waits for the small picture to be done and the big one's file to be open, then
        // interrupts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            // Both conditions are needed. An open file alone could be the small picture's, and
            // small.png alone could be there before the big one's file is opened.
            seen = std::filesystem::exists(dir.path() / "out/small.png") &&
                   run.WritingInto(dir.path() / "out");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(seen) << "the big picture's file was never open";
        run.Signal(signal_number);
        EXPECT_EQ(run.Wait(), 128 + signal_number) << ReadText(dir / "stderr");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        // big.png only when it was finished just before the signal.
        if (left.size() == 2) {
            EXPECT_EQ(left, (std::vector<std::string>{"big.png", "small.png"}));
        } else {
            // The listing includes hidden names, so a temporary file left under any name would
            // show up here.
            EXPECT_EQ(left, std::vector<std::string>{"small.png"});
        }
    }
}

// SIGKILL cannot be caught: whatever outputs were being written must have had no name yet, so
// that nothing is left but the finished pictures.
TEST(Interrupt, KillLeavesNothingUnfinished) {
    TempDir dir;
    // Encoded once and written under sixteen names, which gives eight jobs enough work to have
    // several outputs open together.
    const Bytes photo = WriteJpeg(PhotoPicture(2000, 1500), {90});
    std::vector<std::string> arguments = {"-j", "8"};
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%d.jpg", i);
        WriteFile(dir / name, photo);
        arguments.push_back(dir / name);
    }
    std::filesystem::create_directory(dir.path() / "out");
    // Support for unnamed files depends on the file system, so the probe is made in the output
    // folder itself. Its file never gets a name and vanishes when it is closed.
    const int probe = open((dir / "out").c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) {
        GTEST_SKIP() << "this file system makes no unnamed files";
    }
    close(probe);
    arguments.insert(arguments.end(), {"-o", dir / "out/%s.png"});
    Launched run(arguments, "/dev/null", dir / "stdout", dir / "stderr");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        writing = run.WritingInto(dir.path() / "out");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writing) << "no output was ever open";
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);
    // How many pictures were finished before the kill is a matter of timing, so any number is
    // accepted, even none. Each one that has a name must be complete.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
        const std::string name = entry.path().filename().string();
        ASSERT_NE(name[0], '.') << "left behind: " << name;
        // An output p7.png is traced back to its input p7.jpg, one folder up.
        const std::filesystem::path input =
            dir.path() / std::filesystem::path(name).replace_extension(".jpg");
        EXPECT_TRUE(
            SamePicture(Rippled(DecodeFile(input.string())), DecodeFile(entry.path().string())))
            << name << " is not the whole picture";
    }
}

TEST(Output, SymbolicLinkKeepsTheLinkAndReplacesItsTarget) {
    TempDir dir;
    const Picture picture = PatternPicture(40, 30);
    WriteFile(dir / "in.png", WritePng(picture, {PNG_COLOR_TYPE_RGB, 8}));
    std::filesystem::create_directory(dir.path() / "real");
    // These three bytes are no picture, so decoding the target below succeeds only if its content
    // was really replaced.
    WriteFile(dir / "real/target.png", {'o', 'l', 'd'});
    // A relative link to a link to the file, and a link to nothing yet.
    std::filesystem::create_symlink("real/target.png", dir.path() / "first.png");
    // Writing through second.png has to follow two links, to first.png and then to
    // real/target.png. A relative target is resolved from the folder its link is in.
    std::filesystem::create_symlink("first.png", dir.path() / "second.png");
    std::filesystem::create_symlink("real/new.png", dir.path() / "dangling.png");

    for (const char* link : {"second.png", "dangling.png"}) {
        const RunResult result = RunFilterhost({dir / "in.png", dir / link});
        ASSERT_EQ(result.exit_code, 0) << result;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / link)) << link;
    }
    // Each link is read on its own, to show that neither step of the chain was replaced by a file
    // or pointed elsewhere.
    EXPECT_EQ(std::filesystem::read_symlink(dir.path() / "second.png"), "first.png");
    EXPECT_EQ(std::filesystem::read_symlink(dir.path() / "first.png"), "real/target.png");
    EXPECT_TRUE(SamePicture(Rippled(picture), DecodeFile(dir / "real/target.png")));
    EXPECT_TRUE(SamePicture(Rippled(picture), DecodeFile(dir / "real/new.png")));
    // No temporary file may remain beside the links; the listing of real/ below checks the same
    // for the folder of the targets.
    EXPECT_EQ(Hidden(dir), std::vector<std::string>{});
    std::vector<std::string> real;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "real")) {
        real.push_back(entry.path().filename().string());
    }
    std::sort(real.begin(), real.end());
    EXPECT_EQ(real, (std::vector<std::string>{"new.png", "target.png"}));
}

// ---- the progress line --------------------------------------------------------------------

// Runs filterhost with stderr (and stdin, stdout) on a pseudo-terminal; returns what it showed.
std::string RunOnTerminal(const std::vector<std::string>& arguments, int& exit_status) {
    // The arguments are built before the fork, so the child has nothing left to do but execv.
    std::vector<std::string> words = {FilterhostPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets a new terminal as its stdin, stdout and stderr, and the parent reads what
    // appears on it through `terminal`.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit ends the child without running the test program's
        // exit handlers or flushing its copied buffers a second time.
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return {};
    }
    std::string shown;
    char chunk[4096];
    // Everything is read before waitpid is called. A terminal buffers only a little, so a child
    // with more to show would block on writing while the parent waited for its end.
    for (;;) {
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0) {
            break;  // EIO once the child has closed its side
        }
        shown.append(chunk, static_cast<std::size_t>(got));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    // An end by a signal gives -1 here, unlike Launched::Wait, which adds the signal to 128.
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
}

TEST(Progress, ShownOnATerminalAndClearedForEachLine) {
    TempDir dir;
    std::vector<std::string> arguments = WriteBatch(dir);
    arguments.insert(arguments.end(), {"-j", "2", "-o", dir / "%s-out.bmp"});
    int status = -1;
    // The terminal turns each "\n" that is written into "\r\n", which is why the last line
    // expected below ends that way. A lone "\r" is the return to the start of the progress line.
    const std::string shown = RunOnTerminal(arguments, status);
    EXPECT_EQ(status, 1) << shown;
    EXPECT_NE(shown.find("filterhost: 0 of 6 pictures"), std::string::npos) << shown;
    EXPECT_NE(shown.find("6 of 6 pictures"), std::string::npos) << shown;
    EXPECT_NE(shown.find("MP/s"), std::string::npos) << shown;
    // The failure's line starts at the beginning of a line, not after the progress text.
    const std::size_t failure = shown.find("filterhost: " + (dir / "p3.png"));
    ASSERT_NE(failure, std::string::npos) << shown;
    // The character just before the message must be the carriage return that took the cursor back
    // over the progress text.
    EXPECT_EQ(shown[failure - 1], '\r') << shown;
    // The last thing shown is the count of failures, on a cleared line.
    EXPECT_NE(shown.rfind("\rfilterhost: 1 of 6 pictures failed\r\n"), std::string::npos) << shown;
}

// Two separate reasons for silence are checked: --quiet on a terminal, then no --quiet with the
// output captured by RunFilterhost.
TEST(Progress, SilentWithQuietAndOffATerminal) {
    TempDir dir;
    WriteFile(dir / "a.png", WritePng(PatternPicture(8, 8), {PNG_COLOR_TYPE_RGB, 8}));
    WriteFile(dir / "b.png", WritePng(PatternPicture(9, 8), {PNG_COLOR_TYPE_RGB, 8}));
    int status = -1;
    const std::string shown =
        RunOnTerminal({"--quiet", dir / "a.png", dir / "b.png", "-o", dir / "%s.bmp"}, status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(shown, "");
    // The extension differs from the run above, so these outputs are new files beside the BMP
    // ones.
    const RunResult result = RunFilterhost({dir / "a.png", dir / "b.png", "-o", dir / "%s.jpg"});
    EXPECT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace filterhost::test
