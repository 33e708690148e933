// The memory a batch takes against its --max-memory, for each output format: filterhost runs
// as its own process on 14 RGBA pictures of 24 megapixels with -j 14, and the counters give
// its peak resident memory beside the budget.
//
//   BatchMemory/<format>/<budget MiB>   peak_MiB, budget_MiB and over_MiB (peak less budget)
//
// Inputs are made once in a temporary folder (BATCH_BENCH_DIR, default the system's).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/image_codec.h"
#include "platform/output_file.h"

// Makes a set of identical PNG inputs once, then for each format and budget starts filterhost as a
// child process on all of them and reads the peak the kernel recorded for that child. Measuring a
// child keeps this program's own memory, such as the picture it generates, out of the figure. The
// folder and the input list are function-local statics, built on first use and shared by every
// benchmark in the run. A failed child comes back as a negative peak and marks the benchmark as
// skipped.
extern char** environ;

namespace filterhost {
namespace {

// At 8 bits a sample, 6000 x 4000 x 4 is 96,000,000 bytes, about 92 MiB a decoded picture.
// Fourteen at once come to about 1282 MiB, above the 500 and 1000 MiB budgets and below 2000.
constexpr std::int32_t kWidth = 6000;
constexpr std::int32_t kHeight = 4000;
constexpr int kPictures = 14;

std::filesystem::path Folder() {
    static const std::filesystem::path folder = [] {
        const char* root = std::getenv("BATCH_BENCH_DIR");
        std::filesystem::path path =
            std::filesystem::path(
                root != nullptr ? root : std::filesystem::temp_directory_path().string()) /
            "filterhost-memory-bench";
        std::filesystem::create_directories(path / "out");
        return path;
    }();
    return folder;
}

// Shading with fine noise and a soft alpha ramp, as in a photograph cut out: the encoders
// work as hard as they do on one.
Image Photo() {
    Expected<Image> image = Image::Create(kWidth, kHeight, true, ImageLimits{});
    std::uint32_t noise = 1;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = image->Row(y);
        for (std::int32_t x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top three bits give 0 to 7, so the grain runs from -4 to 3; the clamps matter at
            // the ends of the ramps, where x = 0 could give -4.
            const int grain = static_cast<int>(noise >> 29) - 4;
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + grain, 0, 255));
            row[3 * x + 1] =
                static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + grain, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(
                std::clamp(((x + y) / 16) % 256 / 2 + 64 + grain, 0, 255));
            // Alpha falls from 255 at x = 0 to 1 at x = 5999 (5999 * 255 / 6000 is 254), so it
            // never reaches 0.
            image->AlphaRow(y)[x] = static_cast<std::uint8_t>(255 - x * 255 / kWidth);
        }
    }
    return std::move(*image);
}

std::vector<std::string> Inputs() {
    static const std::vector<std::string> inputs = [] {
        std::vector<std::string> paths;
        const std::string first = (Folder() / "p0.png").string();
        // An existing file is taken by name alone: after a change to the size or to Photo(), empty
        // the folder to get new inputs.
        if (!std::filesystem::exists(first)) {
            const Image photo = Photo();
            Expected<OutputFile> file = OutputFile::Create(first);
            if (!file ||
                !EncodeImage(photo, Metadata{}, kPngFormat, EncodeOptions{}, file->stream()) ||
                !file->Commit()) {
                std::abort();
            }
        }
        for (int i = 0; i < kPictures; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "p%d.png", i);
            const std::string path = (Folder() / name).string();
            if (i > 0 && !std::filesystem::exists(path)) {
                std::filesystem::copy_file(first, path);
            }
            paths.push_back(path);
        }
        return paths;
    }();
    return inputs;
}

// Runs filterhost and gives its peak resident memory in bytes, or -1.
long long PeakOfRun(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        // The pointers lead into the strings of `words`, which must stay unchanged until the spawn
        // has returned.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    // wait4 reports this child's own usage; RUSAGE_CHILDREN would give the largest of all children
    // so far, and an earlier, bigger run would hide a smaller one.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    // Linux gives ru_maxrss in KiB.
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

void BatchMemory(benchmark::State& state, const char* extension, bool lossless) {
    const std::int64_t budget_mib = state.range(0);
    // Called before the loop so that making the inputs is not timed.
    const std::vector<std::string> inputs = Inputs();
    long long peak = 0;
    for (auto _ : state) {
        std::vector<std::string> words = {
            FILTERHOST_PATH, "-j",           std::to_string(kPictures),
            "--quiet",       "--max-memory", std::to_string(budget_mib) + "M"};
        if (lossless) {
            words.push_back("--lossless");
        }
        words.insert(words.end(), inputs.begin(), inputs.end());
        // The %s is passed on as it stands; for "webp" the word ends in "out/%s.webp".
        words.insert(words.end(), {"-o", (Folder() / "out" / "%s.").string() + extension});
        peak = PeakOfRun(words);
        if (peak < 0) {
            state.SkipWithError("filterhost failed");
            return;
        }
    }
    constexpr double kMiB = 1 << 20;
    state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
    state.counters["budget_MiB"] = static_cast<double>(budget_mib);
    // Negative when the run stayed under its budget: a peak of 900 MiB against 1000 gives -100.
    state.counters["over_MiB"] = static_cast<double>(peak) / kMiB - static_cast<double>(budget_mib);
}

// Real time is used because the work happens in the child, whose processor time is not this
// process's own.
#define FORMAT_BENCH(name, extension, lossless)               \
    BENCHMARK_CAPTURE(BatchMemory, name, extension, lossless) \
        ->Arg(500)                                            \
        ->Arg(1000)                                           \
        ->Arg(2000)                                           \
        ->Iterations(1)                                       \
        ->Unit(benchmark::kSecond)                            \
        ->UseRealTime()

FORMAT_BENCH(Png, "png", false);
FORMAT_BENCH(WebP, "webp", false);
FORMAT_BENCH(WebPLossless, "webp", true);
FORMAT_BENCH(Tiff, "tif", false);
FORMAT_BENCH(Jpeg, "jpg", false);
FORMAT_BENCH(Bmp, "bmp", false);

}  // namespace
}  // namespace filterhost

BENCHMARK_MAIN();
