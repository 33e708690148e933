// The parts of a batch in-process: the output pattern and the clash rule, the command line's
// new options, the runner and the memory budget, the header peek, and the error kinds of each
// step of a picture.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_runner.h"
#include "batch/output_pattern.h"
#include "batch/progress_line.h"
#include "command_line.h"
#include "host_test_support.h"
#include "pipeline/memory_budget.h"
#include "pipeline/picture_cost.h"
#include "pipeline/picture_pipeline.h"
#include "platform/module_loader.h"
#include "platform/output_file.h"

namespace filterhost::test {
namespace {

// ---- the pattern --------------------------------------------------------------------------

struct PatternCase {
    const char* pattern;
    // The second part of each input is the text that %d stands for. It is empty when the picture
    // was not found below a folder INPUT.
    BatchInput input;
    const char* expected;              // null: a usage error
    const char* existing_folder = "";  // the folder that must be there; "" to skip the check
};

// Rows with a null expected text must fail, and with a usage error. Among the others, ".hidden"
// keeps its whole name because a leading dot starts no extension, "%%s" is a literal percent sign
// followed by "s" and so takes no name, and an empty %d takes its slash along, so that
// "out/%d/%s.jpg" gives "out/a.jpg" and not "out//a.jpg". "-" has no name to offer to %s, but goes
// with a pattern that does not ask for one.
TEST(OutputPattern, TableOfPatterns) {
    const PatternCase cases[] = {
        {"out/%s.png", {"photos/IMG_1.jpg", ""}, "out/IMG_1.png", "out"},
        {"%s.png", {"IMG_1.jpg", ""}, "IMG_1.png", "."},
        {"%s-%s.jpg", {"a.b.c.png", ""}, "a.b.c-a.b.c.jpg"},  // only the last extension goes
        {"%s.png", {"noextension", ""}, "noextension.png"},
        {"%s.png", {".hidden", ""}, ".hidden.png"},
        {"100%%/%s.png", {"x.png", ""}, "100%/x.png", "100%"},
        {"%%s.png", {"x.png", ""}, "%s.png"},
        {"fixed.png", {"x.png", ""}, "fixed.png"},
        {"out%", {"x.png", ""}, nullptr},
        {"%x.png", {"x.png", ""}, nullptr},
        {"%s.png", {"-", ""}, nullptr},
        {"fixed.png", {"-", ""}, "fixed.png"},
        {"-", {"x.png", ""}, "-", ""},
        // A name as tab completion leaves it still has its last part.
        {"out/%s.jpg", {"folder/", ""}, "out/folder.jpg", "out"},
        {"out/%s.jpg", {"a/b.png//", ""}, "out/b.jpg"},
        // %d: the folder below the folder INPUT; the folder before it must be there, the rest is
        // made.
        {"out/%d/%s.jpg",
         {"photos/2024/summer/a.png", "2024/summer"},
         "out/2024/summer/a.jpg",
         "out"},
        {"out/%d/%s.jpg", {"photos/a.png", ""}, "out/a.jpg", "out"},
        {"%d/%s.jpg", {"photos/x/a.png", "x"}, "x/a.jpg", "."},
        {"out/set-%d-%s.jpg", {"photos/x/a.png", "x"}, "out/set-x-a.jpg", "out"},
        {"out/%d%s.jpg", {"p/a.png", ""}, "out/a.jpg", "out"},
    };
    for (const PatternCase& c : cases) {
        Expected<OutputName> got = ExpandOutputPattern(c.pattern, c.input);
        const std::string where = std::string(c.pattern) + " with " + c.input.path;
        if (c.expected == nullptr) {
            // The message is evaluated only when the expectation fails, which is just when got
            // holds a value, so reading got->path here is valid.
            EXPECT_FALSE(got.ok()) << where << " gave " << got->path;
            if (!got) {
                EXPECT_EQ(got.kind(), ErrorKind::kUsage) << where;
            }
        } else {
            // This must be an ASSERT: the checks below read through got, which holds nothing after
            // a failure.
            ASSERT_TRUE(got.ok()) << where << ": " << got.reason();
            EXPECT_EQ(got->path, c.expected) << where;
            // Rows that leave the folder out, and the "-" row, which names no folder, are not
            // checked for it.
            if (*c.existing_folder != '\0') {
                EXPECT_EQ(got->existing_folder, c.existing_folder) << where;
            }
        }
    }
}

struct ClashCase {
    const char* name;
    // Inputs and outputs go together by index: outputs[i] is where the picture of inputs[i] goes.
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    bool clash;            // refused without --overwrite
    bool clash_overwrite;  // refused with it
};

// The rule is about files, not spellings, so the folder is set up with several names for the same
// file. Two outputs that meet in one file, or an output that is another picture's input, are
// refused in both modes. An output that is its own picture's input is refused only without
// --overwrite.
TEST(OutputPattern, TableOfClashes) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    // With this link "alias/b.png" and "sub/b.png" are one output, though no file of that name
    // exists in sub yet. The folder has to be resolved even where the file cannot be.
    std::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "alias");
    WriteFile(dir / "sub/a.png", {1});
    WriteFile(dir / "a.png", {2});
    WriteFile(dir / "b.png", {3});
    std::filesystem::create_symlink(dir.path() / "sub/a.png", dir.path() / "link.png");
    // A hard link has no target to follow, so "hard.png" and "a.png" can be matched only by the
    // identity of the file, not by resolving paths.
    std::filesystem::create_hard_link(dir.path() / "a.png", dir.path() / "hard.png");
    const std::string d = dir.path().string();
    const ClashCase cases[] = {
        {"distinct", {"1.jpg", "2.jpg"}, {d + "/1.png", d + "/2.png"}, false, false},
        {"same name", {"1.jpg", "x/1.png"}, {d + "/1.png", d + "/1.png"}, true, true},
        {"dot dot", {"1.jpg", "2.jpg"}, {d + "/sub/../1.png", d + "/1.png"}, true, true},
        {"dot and slashes",
         {"1.jpg", "2.jpg"},
         {d + "/./sub//1.png", d + "/sub/1.png"},
         true,
         true},
        {"linked folder", {"1.jpg", "2.jpg"}, {d + "/alias/b.png", d + "/sub/b.png"}, true, true},
        {"linked file", {"1.jpg", "2.jpg"}, {d + "/link.png", d + "/sub/a.png"}, true, true},
        {"standard output twice", {"1.jpg", "2.jpg"}, {"-", "-"}, true, true},
        {"another picture's input",
         {d + "/a.jpg", d + "/a.png"},
         {d + "/a.png", d + "/b.png"},
         true,
         true},
        {"another picture's input by a hard link",
         {d + "/b.png", d + "/a.png"},
         {d + "/hard.png", d + "/c.png"},
         true,
         true},
        {"its own input", {d + "/a.png", d + "/b.png"}, {d + "/a.png", d + "/b.png"}, true, false},
        {"one picture, its own input", {d + "/a.png"}, {d + "/a.png"}, true, false},
        {"its own input by another spelling", {d + "/a.png"}, {d + "/sub/../a.png"}, true, false},
        {"its own input through a link", {d + "/sub/a.png"}, {d + "/link.png"}, true, false},
        {"its own input through a linked folder",
         {d + "/sub/a.png"},
         {d + "/alias/a.png"},
         true,
         false},
        {"its own input by a hard link", {d + "/a.png"}, {d + "/hard.png"}, true, false},
        {"standard input to standard output", {"-"}, {"-"}, false, false},
        {"a file not there yet", {d + "/new.png"}, {d + "/new.png"}, false, false},
    };
    for (const ClashCase& c : cases) {
        // Each row runs in both modes, so a rule that --overwrite must not lift is told apart from
        // one that it must.
        for (const bool overwrite : {false, true}) {
            const Status status = CheckOutputsDistinct(c.inputs, c.outputs, overwrite);
            EXPECT_EQ(!status.ok(), overwrite ? c.clash_overwrite : c.clash)
                << c.name << (overwrite ? " with --overwrite" : "") << ": " << status.reason();
            if (!status) {
                EXPECT_EQ(status.kind(), ErrorKind::kUsage) << c.name;
            }
        }
    }
}

TEST(OutputTarget, FollowsChainsOfLinksAndStopsAtALoop) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "real");
    // The target is relative, so it counts from the folder the link is in, not from the working
    // directory. real/file.png is never created: the chain has to resolve although its end does
    // not exist.
    std::filesystem::create_symlink("real/file.png", dir.path() / "one.png");
    std::filesystem::create_symlink("one.png", dir.path() / "two.png");
    // The two links point at each other, so following them without a bound would never end.
    std::filesystem::create_symlink("loop-b.png", dir.path() / "loop-a.png");
    std::filesystem::create_symlink("loop-a.png", dir.path() / "loop-b.png");

    Expected<std::string> chain = ResolveOutputTarget(dir / "two.png");
    ASSERT_TRUE(chain.ok()) << chain.reason();
    // Compared as paths, element by element, so a doubled slash in the resolved text would make no
    // difference.
    EXPECT_EQ(std::filesystem::path(*chain), dir.path() / "real/file.png");
    Expected<std::string> plain = ResolveOutputTarget(dir / "plain.png");
    ASSERT_TRUE(plain.ok()) << plain.reason();
    // A name that is no link comes back exactly as it was given, hence the plain string
    // comparison.
    EXPECT_EQ(*plain, dir / "plain.png");
    Expected<std::string> loop = ResolveOutputTarget(dir / "loop-a.png");
    ASSERT_FALSE(loop.ok()) << *loop;
    EXPECT_EQ(loop.kind(), ErrorKind::kWrite);
}

// ---- the command line ---------------------------------------------------------------------

Expected<Options> Parse(std::vector<std::string> words) {
    // The parser expects the program's name in argv[0]. It goes in before any pointer is taken,
    // because inserting moves the strings and would leave earlier pointers dangling.
    words.insert(words.begin(), "filterhost");
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    // Unlike the argv of main, this array has no null after its last word, so the count alone
    // bounds it.
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, BatchOptions) {
    // Options and inputs are mixed, and a value may follow as the next word or after "=". 512M is
    // 512 * 1024 * 1024 = 536870912 bytes, and the format's name is matched whatever its case.
    Expected<Options> batch = Parse({"-j", "3", "a.jpg", "b.jpg", "-o", "out/%s.jpeg",
                                     "--max-memory=512M", "--quiet", "--format", "JPG"});
    ASSERT_TRUE(batch.ok()) << batch.reason();
    EXPECT_EQ(batch->jobs, 3);
    EXPECT_EQ(batch->max_memory, std::uint64_t{512} << 20);
    EXPECT_TRUE(batch->quiet);
    // Compares addresses: the option points at the shared row for the format, not at a copy of it.
    EXPECT_EQ(batch->format, &kJpegFormat);
    EXPECT_TRUE(batch->output_is_pattern);
    EXPECT_EQ(batch->output, "out/%s.jpeg");
    EXPECT_EQ(batch->inputs, (std::vector<std::string>{"a.jpg", "b.jpg"}));

    // A value may also be joined to its short option. Without -o the last word is the output, so
    // "-" is the one input left.
    Expected<Options> single = Parse({"-j4", "-", "out.png"});
    ASSERT_TRUE(single.ok()) << single.reason();
    EXPECT_EQ(single->jobs, 4);
    EXPECT_FALSE(single->output_is_pattern);
    EXPECT_EQ(single->inputs, std::vector<std::string>{"-"});
}

TEST(CommandLine, UsageErrorsHaveTheirKind) {
    const std::vector<std::vector<std::string>> cases = {
        {"a.jpg", "b.jpg", "c.png"},
        {"-o", "%s.png"},
        {"a.jpg", "-"},
        {"a.jpg", "-o", "-"},
        {"-", "-", "-o", "%s.png"},
        {"-j", "0", "a.jpg", "b.png"},
        {"--max-memory", "lots", "a.jpg", "b.png"},
        {"--max-memory", "0", "a.jpg", "b.png"},
        {"--format", "xcf", "a.jpg", "-"},
        {"-o", "a.png", "-o", "b.png", "in.jpg"},
    };
    for (const std::vector<std::string>& words : cases) {
        Expected<Options> parsed = Parse(words);
        // The words are joined again only so that a failure shows which command line it was.
        std::string line;
        for (const std::string& word : words) {
            line += word + " ";
        }
        ASSERT_FALSE(parsed.ok()) << line;
        EXPECT_EQ(parsed.kind(), ErrorKind::kUsage) << line << ": " << parsed.reason();
    }
}

// Suffixes count in powers of 1024 however they are spelt: 3MB is 3145728, not 3000000. A
// fraction, a suffix without a number and a number that does not fit are refused, not rounded or
// cut. The last row would be about 1.1e23, far above the 1.8e19 that 64 bits hold.
TEST(CommandLine, ByteCounts) {
    EXPECT_EQ(ParseByteCount("1000"), 1000u);
    EXPECT_EQ(ParseByteCount("4k"), 4096u);
    EXPECT_EQ(ParseByteCount("2GiB"), std::uint64_t{2} << 30);
    EXPECT_EQ(ParseByteCount("3MB"), std::uint64_t{3} << 20);
    EXPECT_EQ(ParseByteCount("1T"), std::uint64_t{1} << 40);
    EXPECT_EQ(ParseByteCount("1.5G"), std::nullopt);
    EXPECT_EQ(ParseByteCount("G"), std::nullopt);
    EXPECT_EQ(ParseByteCount("99999999999T"), std::nullopt);
}

// Every option of the table is in --help, and every option --help shows is in the table.
TEST(CommandLine, HelpListsTheTableOfOptions) {
    const std::string help = UsageText();
    // Without the line breaks, which may fall inside a description.
    std::string flat;
    // Runs of spaces and line breaks shrink to one space, so a default that the help wraps and
    // indents still reads "(default: ...)" with single spaces and can be found.
    for (char c : help) {
        if (c == '\n' || c == ' ') {
            if (!flat.empty() && flat.back() != ' ') {
                flat += ' ';
            }
        } else {
            flat += c;
        }
    }
    std::size_t listed = 0;
    for (const OptionInfo& option : OptionTable()) {
        EXPECT_NE(help.find(option.name), std::string::npos) << option.name;
        if (option.default_text != nullptr) {
            EXPECT_NE(flat.find(std::string("(default: ") + option.default_text + ")"),
                      std::string::npos)
                << option.name;
        }
        ++listed;
    }
    std::size_t shown = 0;
    // An option's entry is a line that starts with exactly two spaces and a dash; lines indented
    // further are not counted. The search needs the line break before the entry.
    for (std::size_t at = help.find("\n  -"); at != std::string::npos;
         at = help.find("\n  -", at + 1)) {
        ++shown;
    }
    // The loop above finds each name of the table in the help. Equal counts then cover the other
    // direction, that the help shows no option the table lacks.
    EXPECT_EQ(shown, listed);
}

// ---- the runner and the budget ------------------------------------------------------------

TEST(BatchRunner, RunsEveryIndexOnceOnTheThreadsAskedFor) {
    for (const int workers : {1, 3, 8}) {
        constexpr std::size_t kCount = 200;
        std::vector<std::atomic<int>> runs(kCount);
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        int highest_worker = -1;
        RunBatch(kCount, workers, [&](std::size_t index, int worker) {
            // The counters are atomic and need no lock; the highest worker and the list of threads
            // are plain data and are changed only under the mutex.
            ++runs[index];
            const std::lock_guard<std::mutex> lock(mutex);
            highest_worker = std::max(highest_worker, worker);
            if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) ==
                threads.end()) {
                threads.push_back(std::this_thread::get_id());
            }
        });
        // Read without the mutex, as are the checks below, which relies on RunBatch returning only
        // once every call has ended.
        for (std::size_t i = 0; i < kCount; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << "index " << i << " with " << workers << " workers";
        }
        // Workers are numbered from 0, so with 3 workers the highest number allowed is 2.
        EXPECT_LT(highest_worker, workers);
        // At most, not exactly: a quick thread may take all the indexes before another gets one.
        EXPECT_LE(threads.size(), static_cast<std::size_t>(workers));
    }
    EXPECT_EQ(BatchThreads(2, 8), 2);
    EXPECT_EQ(BatchThreads(0, 8), 0);
    // A second argument of 0 still gives one thread.
    EXPECT_EQ(BatchThreads(5, 0), 1);
}

// Sizes in units of the budget's tenth; what runs at once never passes the budget, except a
// picture larger than all of it, which runs with nothing beside it.
TEST(MemoryBudget, HoldsWhatRunsAtOnceWithinTheBudget) {
    constexpr std::uint64_t kLimit = 100;
    MemoryBudget budget(kLimit);
    // The sizes cover the edges: three of 30 fit together and a fourth would make 120, 100 fills
    // the budget exactly, and 150 is more than all of it and has to run alone.
    const std::vector<std::uint64_t> sizes = {30, 30, 30, 30, 150, 10, 60, 60, 100, 5, 5, 5};
    std::mutex mutex;
    std::uint64_t running = 0;
    std::size_t running_count = 0;
    std::vector<std::string> faults;
    RunBatch(sizes.size(), 6, [&](std::size_t index, int) {
        // Declared first and so destroyed last, after the tally below has been lowered. The tally
        // therefore never counts units that the budget has already handed to another picture.
        MemoryBudget::Reservation reservation = budget.Reserve(sizes[index]);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            running += sizes[index];
            ++running_count;
            // A picture above the limit must be the only one running; any other must keep the sum
            // within the limit. A 10 that ran beside the 150 would see 160 and be recorded.
            if (sizes[index] > kLimit ? running_count != 1 : running > kLimit) {
                faults.push_back("picture " + std::to_string(index) + " ran beside " +
                                 std::to_string(running - sizes[index]) + " units");
            }
        }
        // Sleeps without the lock, so that other pictures can start meanwhile and the reservations
        // really overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::lock_guard<std::mutex> lock(mutex);
        running -= sizes[index];
        --running_count;
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(budget.in_use(), 0u);
}

// Reservations are granted in the order they were asked for: a small one that would fit beside
// what is reserved waits behind a large one that does not, so that a large picture is not
// starved by small ones overtaking it.
TEST(MemoryBudget, ASmallRequestDoesNotOvertakeALargerOneAskedFirst) {
    MemoryBudget budget(100);
    // Leaves 40 of 100 free: too little for the 80 asked for next, enough for the 30 asked for
    // after it.
    MemoryBudget::Reservation running = budget.Reserve(60);
    std::mutex mutex;
    std::vector<std::string> granted;  // in the order they were granted
    const auto ask = [&](const char* name, std::uint64_t bytes) {
        // The name and the size are captured by value because they are parameters of ask, which
        // returns while the thread is still running.
        return std::thread([&budget, &mutex, &granted, name, bytes] {
            const MemoryBudget::Reservation reservation = budget.Reserve(bytes);
            const std::lock_guard<std::mutex> lock(mutex);
            // The name is recorded while the reservation is still held. The two requests cannot be
            // held together, 80 + 30 being over 100, so the order in this list is the order of the
            // grants.
            granted.emplace_back(name);
        });
    };
    const auto granted_count = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return granted.size();
    };
    const auto wait_until = [](const auto& done) {
        while (!done()) {
            std::this_thread::yield();
        }
    };
    std::thread large = ask("large", 80);
    // The large request has to be in the queue before the small one's thread starts, or which of
    // them asked first would be left to chance.
    wait_until([&] { return budget.waiting() == 1; });
    std::thread small = ask("small", 30);
    // The second condition ends the wait if the small request is granted out of turn, so the test
    // then fails at the next line and does not spin for ever.
    wait_until([&] { return budget.waiting() == 2 || granted_count() > 0; });
    EXPECT_EQ(granted_count(), 0u) << "the small request, asked second, was granted first";
    EXPECT_EQ(budget.in_use(), 60u);
    // Then each in its turn: the large one, and the small one once there is room beside it.
    running.Release();
    large.join();
    small.join();
    EXPECT_EQ(granted, (std::vector<std::string>{"large", "small"}));
    EXPECT_EQ(budget.in_use(), 0u);
}

// ---- the header peek ----------------------------------------------------------------------

TEST(PictureCost, PeeksTheSizeOfEachFormat) {
    // The two sides differ, so a reader that swaps width and height is caught.
    const Picture picture = PatternPicture(37, 21);
    // The PNG has to stay first: the checks below take it as files[0].
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"png", WritePng(picture, {PNG_COLOR_TYPE_RGB, 8})},
        {"jpeg", WriteJpeg(picture, {})},
        {"progressive jpeg", WriteJpeg(picture, {95, false, true})},
        {"bmp", WriteBmp(picture, {})},
        {"top-down bmp", WriteBmp(picture, {24, true})},
        {"core bmp", WriteBmp(picture, {24, false, 12})},
    };
    for (const auto& [name, bytes] : files) {
        const std::optional<PictureSize> size = PeekPictureSize(
            FormatOfContent(bytes.data(), bytes.size()), bytes.data(), bytes.size());
        ASSERT_TRUE(size.has_value()) << name;
        EXPECT_EQ(size->width, 37u) << name;
        EXPECT_EQ(size->height, 21u) << name;
        EXPECT_GE(EstimatePictureMemory(FormatOfContent(bytes.data(), bytes.size()), bytes.data(),
                                        bytes.size(), bytes.size(), &kBmpFormat),
                  37u * 21u * kBytesPerPixelEstimate)
            << name;
    }
    {
        // The estimate made from a file's start counts all of the file, which is read whole
        // however little of it the picture is, and each encoder's own memory.
        const Bytes& png = files[0].second;
        // The base for the checks below: the whole PNG, to be written as JPEG.
        const std::uint64_t whole =
            EstimatePictureMemory(FormatOfContent(png.data(), png.size()), png.data(), png.size(),
                                  png.size(), &kJpegFormat);
        const std::uint64_t gib = std::uint64_t{1} << 30;
        // Only 64 bytes are passed, with a stated file size of 1 GiB. The picture's size stands in
        // the first 24 bytes of a PNG, so the estimate must match the base with the file's real
        // length replaced by the stated one.
        EXPECT_GE(EstimatePictureMemory(FormatOfContent(png.data(), png.size()), png.data(), 64,
                                        gib, &kJpegFormat),
                  whole - png.size() + gib);
        for (const FormatInfo* row : {&kPngFormat, &kTiffFormat, &kWebpFormat}) {
            const FormatInfo& format = *row;
            // The difference from the base must be exactly the encoder's figure per pixel times 37
            // * 21 = 777 pixels, so the JPEG estimate has to include no such figure of its own.
            EXPECT_EQ(EstimatePictureMemory(FormatOfContent(png.data(), png.size()), png.data(),
                                            png.size(), png.size(), row),
                      whole + 37u * 21u * format.encoder_bytes_per_pixel)
                << format.name;
        }
    }
    // The format is told from the whole file and only the peek sees the cut. A PNG's signature and
    // first chunk header take 16 bytes, then come four of width and four of height: at 20 bytes
    // the width is complete but the height is missing.
    for (std::size_t cut : {0, 4, 20}) {
        const Bytes& png = files[0].second;
        EXPECT_FALSE(
            PeekPictureSize(FormatOfContent(png.data(), png.size()), png.data(), cut).has_value())
            << "PNG cut at " << cut;
    }
    const Bytes junk(64, 0xFF);
    EXPECT_FALSE(
        PeekPictureSize(FormatOfContent(junk.data(), junk.size()), junk.data(), junk.size())
            .has_value());
}

// ---- one picture: each step's failure has its kind and names its file ---------------------

class PictureSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        // The module object ends with SetUp while filter_ is used by the tests, so a filter has to
        // go on working without the FilterModule it came from.
        Expected<FilterModule> module = FilterModule::Load(RippleModulePath());
        ASSERT_TRUE(module.ok()) << module.reason();
        Expected<FilterPtr> filter = module->CreateFilter();
        ASSERT_TRUE(filter.ok()) << filter.reason();
        filter_ = std::move(*filter);
        // A made-up name that no file needs to have: it is what a failure of the filter step
        // reports as its file.
        context_.module_path = "the-module";
        WriteFile(dir_ / "in.png", WritePng(PatternPicture(40, 30), {PNG_COLOR_TYPE_RGB, 8}));
        Bytes damaged = WritePng(PatternPicture(40, 30), {PNG_COLOR_TYPE_RGB, 8});
        // Half the file can still be read, so the failure comes from the decoder and not from the
        // read step.
        damaged.resize(damaged.size() / 2);
        WriteFile(dir_ / "damaged.png", damaged);
    }

    PictureResult Run(const std::string& input, const std::string& output, ImageFilter& filter) {
        // The context and the buffers belong to the fixture, so successive calls in one test share
        // them. The output is PNG whatever its name says.
        return ProcessPicture(PictureJob{input, output, &kPngFormat}, filter, context_, buffers_);
    }

    TempDir dir_;
    FilterPtr filter_;
    PictureContext context_;
    PictureBuffers buffers_;
};

TEST_F(PictureSteps, EachFailureHasTheKindOfItsStep) {
    Expected<FilterModule> fake = FilterModule::Load(FakeModulePath("apply_fails"));
    ASSERT_TRUE(fake.ok()) << fake.reason();
    // Owns the filter that the table below points at, so it has to live until the loop is done.
    Expected<FilterPtr> failing = fake->CreateFilter();
    ASSERT_TRUE(failing.ok()) << failing.reason();

    struct Case {
        const char* name;
        std::string input;
        std::string output;
        ImageFilter* filter;
        ErrorKind kind;
        std::string file;
    };
    const Case cases[] = {
        {"missing input", dir_ / "missing.png", dir_ / "out.png", filter_.get(), ErrorKind::kRead,
         dir_ / "missing.png"},
        {"damaged input", dir_ / "damaged.png", dir_ / "out.png", filter_.get(), ErrorKind::kDecode,
         dir_ / "damaged.png"},
        {"filter fails", dir_ / "in.png", dir_ / "out.png", failing->get(), ErrorKind::kFilter,
         "the-module"},
        {"no output folder", dir_ / "in.png", dir_ / "no/out.png", filter_.get(), ErrorKind::kWrite,
         dir_ / "no/out.png"},
    };
    for (const Case& c : cases) {
        const PictureResult result = Run(c.input, c.output, *c.filter);
        ASSERT_TRUE(result.failure.has_value()) << c.name;
        EXPECT_EQ(result.failure->failure.kind, c.kind)
            << c.name << ": got " << ErrorKindName(result.failure->failure.kind) << ", "
            << result.failure->failure.reason;
        EXPECT_EQ(result.failure->file, c.file) << c.name;
    }
    // After four failures only the two files of SetUp are there: no out.png and no partly written
    // file beside it.
    EXPECT_EQ(dir_.List(), (std::vector<std::string>{"damaged.png", "in.png"}));
}

// Copies the picture, and keeps what the budget holds each time it runs.
class BudgetWatcher final : public ImageFilter {
  public:
    explicit BudgetWatcher(const MemoryBudget& budget) : budget_(budget) {}
    std::uint32_t FILTER_METHOD GetId() noexcept override { return 0x48435457; }
    std::int32_t FILTER_METHOD Apply(std::int32_t width, std::int32_t height,
                                     const std::uint8_t* source, std::uint8_t* destination,
                                     std::int32_t) noexcept override {
        held.push_back(budget_.in_use());
        // Copies whole rows with their padding, counting on source and destination having the same
        // stride.
        std::memcpy(destination, source,
                    static_cast<std::size_t>(PixelBuffer24Stride(width)) *
                        static_cast<std::size_t>(height));
        return 1;
    }
    // Frees nothing: the watcher is a local variable of the test, not an object made by a module.
    void* FILTER_METHOD Destroy(std::uint32_t) noexcept override { return this; }

    std::vector<std::uint64_t> held;

  private:
    const MemoryBudget& budget_;
};

// A picture holds its estimate in the budget while it is processed, whether its file is judged
// from its head before it is read or, from a pipe, once it has been read.
TEST_F(PictureSteps, ReservesThePicturesMemoryFromAFileAndFromAPipe) {
    const Bytes png = ReadFile(dir_ / "in.png");
    // Worked out from all the bytes. What is reserved for the regular file, judged from its head
    // and its length, has to come to the same number.
    const std::uint64_t estimate =
        EstimatePictureMemory(&kPngFormat, png.data(), png.size(), png.size(), &kPngFormat);
    // The whole file waits in the pipe, which holds far more than this small picture.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // The write end is closed right after this, since a reader sees the end of a pipe only once no
    // writer is left.
    ASSERT_EQ(::write(pipe_ends[1], png.data(), png.size()), static_cast<ssize_t>(png.size()));
    ::close(pipe_ends[1]);
    const std::pair<const char*, std::string> inputs[] = {
        {"regular file", dir_ / "in.png"},
        {"pipe", "/dev/fd/" + std::to_string(pipe_ends[0])},
    };
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        // Large enough that the reservation is granted at once. A new budget each round keeps the
        // two inputs' figures apart.
        MemoryBudget budget(std::uint64_t{1} << 40);
        context_.budget = &budget;
        BudgetWatcher watcher(budget);
        const PictureResult result = Run(input, dir_ / "out.png", watcher);
        ASSERT_FALSE(result.failure.has_value()) << result.failure->failure.reason;
        // A list of one element: the filter ran exactly once, and exactly the estimate was held at
        // that moment.
        EXPECT_EQ(watcher.held, std::vector<std::uint64_t>{estimate}) << "held while filtered";
        EXPECT_EQ(budget.in_use(), 0u) << "held once done";
        // The watcher only copies, so the output has to show the input's picture unchanged.
        EXPECT_TRUE(SamePicture(PatternPicture(40, 30), DecodeFile(dir_ / "out.png")));
    }
    ::close(pipe_ends[0]);
}

// The same buffers serve pictures of different sizes in turn.
TEST_F(PictureSteps, BuffersServeOnePictureAfterAnother) {
    const Picture large = PatternPicture(120, 90);
    const Picture small = PatternPicture(7, 5);
    WriteFile(dir_ / "large.png", WritePng(large, {PNG_COLOR_TYPE_RGB, 8}));
    WriteFile(dir_ / "small.png", WritePng(small, {PNG_COLOR_TYPE_RGB, 8}));
    // Going down and up again shows both faults that reuse could bring: rows left over from a
    // larger picture, and buffers that do not grow back.
    for (const char* name : {"large", "small", "large"}) {
        const PictureResult result =
            Run(dir_ / (std::string(name) + ".png"), dir_ / "out.png", *filter_);
        ASSERT_FALSE(result.failure.has_value()) << name << ": " << result.failure->failure.reason;
        const Picture& expected = std::string(name) == "large" ? large : small;
        // Widened before multiplying, so that the product is made in 64 bits.
        EXPECT_EQ(result.pixels, static_cast<std::uint64_t>(expected.width) * expected.height);
        EXPECT_TRUE(SamePicture(Rippled(expected), DecodeFile(dir_ / "out.png"))) << name;
    }
}

// The writer a batch's pictures and the demo's share: the notes it leaves name the output,
// and a failure leaves nothing behind.
TEST_F(PictureSteps, WritePictureNotesAndFailsByTheOutput) {
    const Picture picture = PatternPicture(12, 9);
    std::vector<std::pair<std::string, std::string>> notes;
    context_.note = [&notes](const std::string& file, const std::string& note) {
        notes.emplace_back(file, note);
    };
    Metadata metadata;
    // A grey profile cannot describe colour pixels: dropped, with a note.
    metadata.icc_profile.assign(132, 0);
    std::copy_n("GRAY", 4, metadata.icc_profile.begin() + 16);
    Image image = ToImage(picture);
    const Status written = WritePicture(image, metadata, dir_ / "out.png", kPngFormat, context_);
    ASSERT_TRUE(written.ok()) << written.reason();
    EXPECT_TRUE(SamePicture(picture, DecodeFile(dir_ / "out.png")));
    // Dropping the profile is not a failure: the picture is written all the same, and exactly one
    // note tells of it.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, dir_ / "out.png");
    EXPECT_EQ(notes[0].second, "a grey colour profile does not fit PNG colour pixels; dropped it");

    // Without a profile, so nothing but the absent folder "no" stands in the way of this write.
    Metadata none;
    const Status refused = WritePicture(image, none, dir_ / "no/out.png", kPngFormat, context_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.kind(), ErrorKind::kWrite) << ErrorKindName(refused.kind());
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the folder named after it open.
    EXPECT_EQ(refused.reason().rfind("cannot create a file in ", 0), 0u) << refused.reason();
    // out.png comes from the first write; the refused one has added nothing.
    EXPECT_EQ(dir_.List(), (std::vector<std::string>{"damaged.png", "in.png", "out.png"}));
}

// ---- progress text ------------------------------------------------------------------------

TEST(Progress, Text) {
    // With no picture done and no time gone there is neither a rate nor an estimate to show, and
    // both are left out.
    EXPECT_EQ(ProgressText(0, 120, 0, 0.0), "0 of 120 pictures");
    // 48.2 million pixels in one second make 48.2 MP/s. At 12 pictures a second the other 108 take
    // 9 seconds.
    EXPECT_EQ(ProgressText(12, 120, 48'200'000, 1.0), "12 of 120 pictures, 48.2 MP/s, 0:09 left");
    // One picture took 4000 seconds, so the one left is given as much, 1:06:40; the hour appears
    // only when needed. 250 pixels a second round to 0.0 MP/s.
    EXPECT_EQ(ProgressText(1, 2, 1'000'000, 4000.0), "1 of 2 pictures, 0.0 MP/s, 1:06:40 left");
    // With all done no time is left to show, and a total of one takes the singular.
    EXPECT_EQ(ProgressText(1, 1, 2'000'000, 1.0), "1 of 1 picture, 2.0 MP/s");
}

}  // namespace
}  // namespace filterhost::test
