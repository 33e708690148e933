// filterhost's cost per picture and a batch's scaling across cores.
//
//   Picture/<from>To<to>       one 12 MP picture end to end, as filterhost runs it: read the
//                              file, decode, prepare, filter, encode, write and replace
//   DecodeEncode/<from>To<to>  the same read, decode, encode and write without the filter and
//                              the pipeline's steps: the floor the filter is measured against
//   Batch/<threads>            64 pictures of 12 MP, JPEG to JPEG, on 1 thread and on every core
//   ...16                      the same from a 16-bit PNG: both byte planes through the filter
//
// HEIC to JPEG and JPEG to AVIF are there where the build reads and writes HEIF.
//
// Inputs are made once in a temporary folder (BATCH_BENCH_DIR, default the system's).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "batch/heap_reuse.h"
#include "codecs/image_codec.h"
#include "pipeline/memory_budget.h"
#include "pipeline/picture_pipeline.h"
#include "platform/input_file.h"
#include "platform/machine_resources.h"
#include "platform/module_loader.h"
#include "platform/output_file.h"

namespace filterhost {
namespace {

// Times one picture through the host's whole pipeline, the same picture through decode and encode
// alone, and a batch of pictures over several workers. Every benchmark starts from Input, which
// writes a generated photo on first use and takes whatever file is already there afterwards; a
// change to the photo or its size therefore shows only once the folder is emptied. Filters,
// buffers and jobs are set up before the timed loops, so the figures hold the per-picture work and
// not the loading of the module. The heap setting in main has to come before the benchmarks run.
constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 3000;
constexpr int kBatchSize = 64;

std::filesystem::path Folder() {
    // Worked out on the first call and kept, so later calls neither read the environment nor touch
    // the disk.
    static const std::filesystem::path folder = [] {
        const char* root = std::getenv("BATCH_BENCH_DIR");
        std::filesystem::path path =
            std::filesystem::path(
                root != nullptr ? root : std::filesystem::temp_directory_path().string()) /
            "filterhost-batch-bench";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Smooth shading with fine noise, as in a photograph, so that the codecs work as hard as they
// do on one; at 16 bits the low bytes are noise.
Image Photo(int bits) {
    // The fourth argument leaves out alpha, so a row is three bytes a pixel and the loops below
    // index it as 3 * x + channel.
    Expected<Image> image = Image::Create(kWidth, kHeight, false, ImageLimits{}, bits);
    std::uint32_t noise = 1;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = image->Row(y);
        for (std::int32_t x = 0; x < kWidth; ++x) {
            // The sequence wraps at 32 bits and starts from a fixed seed, so every call with the
            // same depth makes the same pixels.
            noise = noise * 1664525u + 1013904223u;
            if (bits == 16) {
                // The three low bytes come from bits 8-15, 12-19 and 16-23 of one draw. They
                // overlap each other but not the top three bits, which make the grain.
                for (int c = 0; c < 3; ++c) {
                    image->LowRow(y)[3 * x + c] = static_cast<std::uint8_t>(noise >> (8 + 4 * c));
                }
            }
            // The top three bits give 0 to 7, so the grain runs from -4 to 3.
            const int grain = static_cast<int>(noise >> 29) - 4;
            // Red rises from left to right: x = 2000 gives 510000 / 4000 = 127 before grain. The
            // clamp matters at the edges, where a grain of -4 on 0 would otherwise wrap to 252 in
            // the cast.
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + grain, 0, 255));
            row[3 * x + 1] =
                static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + grain, 0, 255));
            // Blue is a diagonal ramp from 64 to 191 that starts again every 4096 steps of x + y:
            // a sum of 4080 gives 255 / 2 + 64 = 191, and 4096 gives 64 again.
            row[3 * x + 2] = static_cast<std::uint8_t>(
                std::clamp(((x + y) / 16) % 256 / 2 + 64 + grain, 0, 255));
        }
    }
    return std::move(*image);
}

// The file name extension of `format`'s files: ".jpg".
std::string Extension(const FormatInfo& format) { return format.extensions[0]; }

// The input of `format`, written once.
std::string Input(const FormatInfo& format, int bits = 8) {
    const std::string path =
        (Folder() / (std::string(bits == 16 ? "input16" : "input") + Extension(format))).string();
    if (!std::filesystem::exists(path)) {
        const Image photo = Photo(bits);
        Expected<OutputFile> file = OutputFile::Create(path);
        if (!file || !EncodeImage(photo, Metadata{}, format, EncodeOptions{}, file->stream()) ||
            !file->Commit()) {
            std::abort();
        }
    }
    return path;
}

// Each call gives a separate filter instance, which lets Batch hand one to every worker. A module
// that fails to load ends the program, as there would be nothing to time.
FilterPtr MakeFilter() {
    Expected<FilterModule> module = FilterModule::Load(RIPPLE_MODULE_PATH);
    if (!module) {
        std::abort();
    }
    Expected<FilterPtr> filter = module->CreateFilter();
    if (!filter) {
        std::abort();
    }
    return std::move(*filter);
}

void SetRate(benchmark::State& state, std::int64_t pictures) {
    // The library multiplies this by the iterations and divides by the elapsed time. One picture
    // counts as 12 MP and a batch of 64 as 768, so a batch that takes 2 s reports 384 MP/s.
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight * pictures / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

// The formats come as rows' addresses: a capture would copy a row, which is not the format.
void Picture(benchmark::State& state, const FormatInfo* from, const FormatInfo* to, int bits = 8) {
    const PictureJob job{Input(*from, bits), (Folder() / ("out" + Extension(*to))).string(), to};
    FilterPtr filter = MakeFilter();
    PictureContext context;
    PictureBuffers buffers;
    for (auto _ : state) {
        const PictureResult result = ProcessPicture(job, *filter, context, buffers);
        if (result.failure) {
            state.SkipWithError(result.failure->failure.reason.c_str());
            return;
        }
    }
    SetRate(state, 1);
}

void DecodeEncode(benchmark::State& state, const FormatInfo* from, const FormatInfo* to,
                  int bits = 8) {
    const std::string input = Input(*from, bits);
    const std::string output = (Folder() / ("plain" + Extension(*to))).string();
    InputBytes bytes;
    for (auto _ : state) {
        if (!ReadInputFile(input, ~std::uint64_t{0}, bytes)) {
            state.SkipWithError("cannot read");
            return;
        }
        Expected<DecodedPicture> picture = DecodeImage(bytes.data(), bytes.size(), ImageLimits{});
        if (picture && !FormatHolds16Bits(*to)) {
            picture->image.RoundTo8Bits();
        }
        Expected<OutputFile> file = OutputFile::Create(output);
        if (!picture || !file ||
            !EncodeImage(picture->image, picture->metadata, *to, EncodeOptions{}, file->stream()) ||
            !file->Commit()) {
            state.SkipWithError("cannot decode or encode");
            return;
        }
    }
    SetRate(state, 1);
}

void Batch(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const std::string input = Input(kJpegFormat);
    std::vector<PictureJob> jobs;
    for (int i = 0; i < kBatchSize; ++i) {
        const std::string copy = (Folder() / ("batch-" + std::to_string(i) + ".jpg")).string();
        if (!std::filesystem::exists(copy)) {
            std::filesystem::copy_file(input, copy);
        }
        jobs.push_back(PictureJob{
            copy, (Folder() / ("batch-" + std::to_string(i) + "-out.jpg")).string(), &kJpegFormat});
    }
    std::vector<FilterPtr> filters;
    for (int i = 0; i < threads; ++i) {
        filters.push_back(MakeFilter());
    }
    std::vector<PictureBuffers> buffers(static_cast<std::size_t>(threads));
    MemoryBudget budget(DefaultMemoryBudget());
    PictureContext context;
    context.budget = &budget;
    for (auto _ : state) {
        RunBatch(jobs.size(), threads, [&](std::size_t index, int worker) {
            const std::size_t w = static_cast<std::size_t>(worker);
            if (ProcessPicture(jobs[index], *filters[w], context, buffers[w]).failure) {
                std::abort();
            }
        });
    }
    SetRate(state, kBatchSize);
    state.counters["threads"] = threads;
}

BENCHMARK_CAPTURE(Picture, JpegToJpeg, &kJpegFormat, &kJpegFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeEncode, JpegToJpeg, &kJpegFormat, &kJpegFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Picture, JpegToPng, &kJpegFormat, &kPngFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeEncode, JpegToPng, &kJpegFormat, &kPngFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Picture, PngToPng, &kPngFormat, &kPngFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeEncode, PngToPng, &kPngFormat, &kPngFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Picture, Png16ToPng16, &kPngFormat, &kPngFormat, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeEncode, Png16ToPng16, &kPngFormat, &kPngFormat, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Picture, Png16ToJpeg, &kPngFormat, &kJpegFormat, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeEncode, Png16ToJpeg, &kPngFormat, &kJpegFormat, 16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#if FILTERHOST_WITH_HEIF && FILTERHOST_WITH_JPEG
// What phones write, to what everything reads, and back.
BENCHMARK_CAPTURE(Picture, HeicToJpeg, &kHeicFormat, &kJpegFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeEncode, HeicToJpeg, &kHeicFormat, &kJpegFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Picture, JpegToAvif, &kJpegFormat, &kAvifFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DecodeEncode, JpegToAvif, &kJpegFormat, &kAvifFormat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif
BENCHMARK(Batch)
    ->Arg(1)
    ->Arg(UsableCores())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace filterhost

int main(int argc, char** argv) {
    // As filterhost does.
    if (std::getenv("BATCH_BENCH_DEFAULT_HEAP") == nullptr) {
        // Called first, so that it is in force before any picture memory is allocated. Setting the
        // variable to any value keeps the default heap, for comparing the two.
        filterhost::KeepFreedBlocksForReuse();
    }
    benchmark::Initialize(&argc, argv);
    // Initialize takes its own flags out of argv; whatever is left is unknown, and the run stops
    // rather than ignore it.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
