// filterhost end to end on what a batch does to the user's files and folders: no original is
// replaced unasked, a missing output folder is one message before any work and a pattern's last
// folder is made, folder INPUTs and -r with %d mirror a tree, a trailing "/" is harmless, and
// --format agrees with OUTPUT.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace filterhost::test {
namespace {

namespace fs = std::filesystem;

// Every file below `root`, as paths relative to it, sorted.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().lexically_relative(root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

Bytes SmallPng(int seed) { return WritePng(PatternPicture(12 + seed, 9), {PNG_COLOR_TYPE_RGB, 8}); }

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ---- originals ------------------------------------------------------------------------------

// `filterhost -o %s.png *.png` in the photos' own folder, and the same file reached through a
// link or a hard link: refused before anything is read, every original as it was.
TEST(Originals, AreNeverReplacedWithoutOverwrite) {
    TempDir dir;
    WriteFile(dir / "a.png", SmallPng(1));
    WriteFile(dir / "b.png", SmallPng(2));
    fs::create_directory(dir.path() / "out");
    fs::create_hard_link(dir.path() / "b.png", dir.path() / "out/b.png");
    fs::create_symlink(dir.path() / "a.png", dir.path() / "out/a-link.png");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"pattern in the photos' folder", {dir / "a.png", dir / "b.png", "-o", dir / "%s.png"}},
        {"INPUT OUTPUT", {dir / "a.png", dir / "a.png"}},
        {"another spelling", {dir / "a.png", dir / "out/../a.png"}},
        {"a hard link", {dir / "b.png", dir / "out/b.png"}},
        {"a symbolic link", {dir / "a.png", dir / "out/a-link.png"}},
        {"the photos' folder as INPUT", {dir.path().string(), "-o", dir / "%s.png"}},
    };
    const std::vector<std::string> before = Tree(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = RunFilterhost(c.arguments);
        EXPECT_EQ(result.exit_code, 2) << result;
        EXPECT_EQ(Lines(result.err), 1u) << result;
        EXPECT_NE(result.err.find("itself; --overwrite replaces originals"), std::string::npos)
            << result;
        EXPECT_EQ(ReadFile(dir / "a.png"), SmallPng(1));
        EXPECT_EQ(ReadFile(dir / "b.png"), SmallPng(2));
        EXPECT_EQ(Tree(dir.path()), before);
    }

    // Asked for, each original is replaced by its own picture rippled, and nothing else appears.
    const RunResult replaced =
        RunFilterhost({"--overwrite", dir / "a.png", dir / "b.png", "-o", dir / "%s.png"});
    ASSERT_EQ(replaced.exit_code, 0) << replaced;
    EXPECT_TRUE(SamePicture(Rippled(Decode(SmallPng(1))), DecodeFile(dir / "a.png")));
    EXPECT_TRUE(SamePicture(Rippled(Decode(SmallPng(2))), DecodeFile(dir / "b.png")));
    EXPECT_EQ(Tree(dir.path()), before);
}

// One picture's output over another's input is refused even with --overwrite: which came first
// would decide what is written.
TEST(Originals, AnotherPicturesInputIsRefusedEvenWithOverwrite) {
    TempDir dir;
    WriteFile(dir / "a.jpg", WriteJpeg(PhotoPicture(16, 16), {}));
    WriteFile(dir / "b.png", SmallPng(1));
    // a.jpg's output, a.png, is b.png's file under another name.
    fs::create_hard_link(dir.path() / "b.png", dir.path() / "a.png");
    const RunResult result =
        RunFilterhost({"--overwrite", dir / "a.jpg", dir / "b.png", "-o", dir / "%s.png"});
    EXPECT_EQ(result.exit_code, 2) << result;
    EXPECT_NE(result.err.find("the output of INPUT " + (dir / "a.jpg") + " would replace INPUT " +
                              (dir / "b.png")),
              std::string::npos)
        << result;
    EXPECT_EQ(ReadFile(dir / "b.png"), SmallPng(1));
}

// A tree of photos with a note, hidden files and a hidden folder among them.
void MakeTree(const TempDir& dir) {
    for (const char* folder : {"photos/2024/summer", "photos/2025", "photos/.cache", "out"}) {
        fs::create_directories(dir.path() / folder);
    }
    WriteFile(dir / "photos/a.png", SmallPng(1));
    WriteFile(dir / "photos/B.PNG", SmallPng(2));
    WriteFile(dir / "photos/notes.txt", {'h', 'i'});
    WriteFile(dir / "photos/._a.png", {0, 5, 22, 7});  // a sidecar a Mac leaves
    WriteFile(dir / "photos/.cache/c.png", SmallPng(3));
    WriteFile(dir / "photos/2024/a.png", SmallPng(4));
    WriteFile(dir / "photos/2024/summer/a.jpg", WriteJpeg(PhotoPicture(20, 14), {}));
    WriteFile(dir / "photos/2025/d.bmp", WriteBmp(PatternPicture(9, 7), {}));
}

// ---- output folders ---------------------------------------------------------------------------

// Many pictures into a folder below one that is not there: one line naming the folder, status 2
// as for anything found before the run, and no picture read (the damaged one would have been
// reported).
TEST(OutputFolders, AMissingOneIsReportedOnceBeforeAnyWork) {
    TempDir dir;
    std::vector<std::string> arguments;
    for (int i = 0; i < 6; ++i) {
        std::string name = dir / "p";
        name += std::to_string(i);
        name += ".png";
        WriteFile(name, i == 3 ? Bytes(40, 0x42) : SmallPng(i));
        arguments.push_back(name);
    }
    arguments.insert(arguments.end(), {"-o", dir / "nodir/deeper/%s.jpg"});
    const std::vector<std::string> before = dir.List();
    const RunResult result = RunFilterhost(arguments);
    EXPECT_EQ(result.exit_code, 2) << result;
    EXPECT_EQ(result.err,
              "filterhost: " + (dir / "nodir/deeper") + ": no such folder to write into\n");
    EXPECT_EQ(dir.List(), before);

    // A file where the folder should be is named the same way, for a pattern too.
    WriteFile(dir / "file", {1});
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{dir / "p0.png", dir / "file/out.png"},
          std::vector<std::string>{dir / "p0.png", "-o", dir / "file/%s.png"}}) {
        const RunResult file = RunFilterhost(command);
        EXPECT_EQ(file.exit_code, 2) << command.back() << ": " << file;
        EXPECT_EQ(file.err, "filterhost: " + (dir / "file") +
                                ": is not a folder, so no output can go into it\n")
            << command.back();
    }
}

// A pattern's last folder is made when the folder it is in is there, as a copy's destination
// is; a file OUTPUT's folder is not, and nothing is made when another check fails.
TEST(OutputFolders, APatternsLastFolderIsMadeInAFolderThatIsThere) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;  // "@" stands for the test's folder
        bool succeeds;
        std::vector<std::string> written;  // below the test's folder, photos/ left out
    } cases[] = {
        {"pictures into a new folder",
         {"@/photos/a.png", "@/photos/B.PNG", "-o", "@/out/%s.png"},
         true,
         {"out/B.png", "out/a.png"}},
        {"a tree into a new folder",
         {"-r", "@/photos", "-o", "@/out/%d/%s.png"},
         true,
         {"out/2024/a.png", "out/2024/summer/a.png", "out/2025/d.png", "out/B.png", "out/a.png"}},
        {"a file OUTPUT in a new folder", {"@/photos/a.png", "@/out/a.png"}, false, {}},
        {"a new folder for an unknown format",
         {"@/photos/a.png", "@/photos/B.PNG", "-o", "@/out/%s.xcf"},
         false,
         {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        MakeTree(dir);
        fs::remove(dir.path() / "out");
        std::vector<std::string> arguments;
        for (std::string argument : c.arguments) {
            if (argument.front() == '@') {
                argument = dir.path().string() + argument.substr(1);
            }
            arguments.push_back(argument);
        }
        const RunResult result = RunFilterhost(arguments);
        EXPECT_EQ(result.exit_code == 0, c.succeeds) << c.name << ": " << result;
        std::vector<std::string> written;
        for (const std::string& file : Tree(dir.path())) {
            if (file.rfind("photos/", 0) != 0) {
                written.push_back(file);
            }
        }
        EXPECT_EQ(written, c.written) << c.name;
        if (c.written.empty()) {
            EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.name;
        }
    }
}

// ---- folders as INPUT -------------------------------------------------------------------------

TEST(FolderInputs, RecursiveWithPercentDMirrorsTheTree) {
    TempDir dir;
    MakeTree(dir);
    const RunResult result = RunFilterhost({"-r", dir / "photos", "-o", dir / "out/%d/%s.png"});
    ASSERT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Tree(dir.path() / "out"), (std::vector<std::string>{"2024/a.png", "2024/summer/a.png",
                                                                  "2025/d.png", "B.png", "a.png"}));
    EXPECT_TRUE(SamePicture(Rippled(Decode(SmallPng(4))), DecodeFile(dir / "out/2024/a.png")));
    EXPECT_TRUE(SamePicture(Rippled(Decode(SmallPng(1))), DecodeFile(dir / "out/a.png")));
}

TEST(FolderInputs, WhatEachFormGives) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;  // "@" stands for the test's folder
        int exit_code;
        std::vector<std::string> written;  // below out/
        const char* message;               // part of stderr; "" for none
    } cases[] = {
        {"a folder alone: its own pictures",
         {"@/photos", "-o", "@/out/%s.png"},
         0,
         {"B.png", "a.png"},
         ""},
        // Tab completion leaves a "/" after a folder's name.
        {"a trailing slash among files",
         {"@/photos/2024/a.png", "@/photos/2025/", "@/photos/B.PNG", "-o", "@/out/%s.png"},
         0,
         {"B.png", "a.png", "d.png"},
         ""},
        {"a file with a trailing slash is that input's failure",
         {"@/photos/a.png/", "@/photos/B.PNG", "-o", "@/out/%s.png"},
         1,
         {"B.png"},
         "@/photos/a.png/: "},
        {"without %d, same names in subfolders clash",
         {"-r", "@/photos", "-o", "@/out/%s.png"},
         2,
         {},
         "would both write"},
        {"%d is empty for a file given by name",
         {"@/photos/2024/a.png", "-o", "@/out/%d/%s.png"},
         0,
         {"a.png"},
         ""},
        // Hidden names are skipped inside a folder, not when given.
        {"a hidden folder named itself",
         {"@/photos/.cache", "-o", "@/out/%s.png"},
         0,
         {"c.png"},
         ""},
        {"an empty folder",
         {"@/out", "@/photos/B.PNG", "-o", "@/out/%s.png"},
         1,
         {"B.png"},
         "@/out: no pictures in this folder (-r looks in its subfolders)"},
        {"a folder as INPUT needs -o",
         {"@/photos", "@/out/x.png"},
         2,
         {},
         "is a folder; its pictures need -o PATTERN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeTree(dir);
        const auto place = [&dir](std::string text) {
            for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
                text.replace(at, 1, dir.path().string());
            }
            return text;
        };
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) {
            arguments.push_back(place(argument));
        }
        const RunResult result = RunFilterhost(arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result;
        EXPECT_EQ(Tree(dir.path() / "out"), c.written);
        if (*c.message == '\0') {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(place(c.message)), std::string::npos) << result;
        }
    }
}

// ---- --format -----------------------------------------------------------------------------

TEST(FormatOption, MustAgreeWithTheOutputsExtension) {
    TempDir dir;
    WriteFile(dir / "in.png", SmallPng(1));
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        const char* written;  // the file that must exist afterwards, or null
    } cases[] = {
        {{"--format", "png", dir / "in.png", dir / "out.jpg"}, 2, nullptr},
        {{"--format", "bmp", dir / "in.png", "-o", dir / "%s-x.tif"}, 2, nullptr},
        {{"--format", "jpeg", dir / "in.png", dir / "agree.JPG"}, 0, "agree.JPG"},
        {{"--format", "jpg", dir / "in.png", dir / "agree.jpeg"}, 0, "agree.jpeg"},
        // No extension, or one naming no format: --format says what to write.
        {{"--format", "bmp", dir / "in.png", dir / "picture"}, 0, "picture"},
        {{"--format", "png", dir / "in.png", dir / "picture.data"}, 0, "picture.data"},
    };
    for (const auto& c : cases) {
        const RunResult result = RunFilterhost(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code)
            << c.arguments[1] << " " << c.arguments.back() << ": " << result;
        if (c.exit_code == 2) {
            EXPECT_NE(result.err.find("disagrees with"), std::string::npos) << result;
        }
        if (c.written != nullptr) {
            EXPECT_TRUE(fs::exists(dir / c.written)) << c.written;
        }
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"agree.JPG", "agree.jpeg", "in.png", "picture",
                                                    "picture.data"}));
    // What --format names is what is written.
    EXPECT_EQ(ReadFile(dir / "picture")[0], 'B');
    EXPECT_EQ(ReadFile(dir / "picture.data")[1], 'P');
}

}  // namespace
}  // namespace filterhost::test
