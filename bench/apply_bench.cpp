// Apply by each path of the table at three sizes, beside memcpy of the same buffer as the floor.
// Counters give megapixels per second, core cycles a pixel and, for a single-precision path, the
// share of its kernel's lanes it recomputed exactly ("exact %"); Kernel/<path> times the
// displacement kernel alone. Run pinned to one core, e.g.
// `taskset -c 2 ripple_bench`; scripts/bench-table does, and prints the README's table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "apply.h"
#include "offset_kernel.h"
#include "pixel_buffer.h"

namespace {

struct Size {
    std::int32_t width;
    std::int32_t height;
};

constexpr Size kSizes[] = {{1920, 1080}, {4096, 4096}, {8192, 8192}};

std::vector<std::uint8_t> Image(const Size& size) {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(ripple::BufferBytes(size.width, size.height)));
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The core's clock, from a chain of dependent additions (one a cycle on every x86 and ARM core
// this runs on): the time stamp counter ticks at a fixed rate whatever the core's clock, and
// hardware counters are not always open to a program (virtual machines).
double CoreHz() {
    static const double hz = [] {
        // The fastest of many short trials: a trial the scheduler or another guest interrupts
        // only comes out slower.
        constexpr std::uint64_t kAdds = 10'000'000;
        double best = 0.0;
        for (int trial = 0; trial < 30; ++trial) {
            std::uint64_t x = 0;
            const auto start = std::chrono::steady_clock::now();
            for (std::uint64_t i = 0; i < kAdds; ++i) {
                x += i;
#if defined(__GNUC__)
                __asm__ volatile("" : "+r"(x));
#endif
            }
            benchmark::DoNotOptimize(x);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::max(best, static_cast<double>(kAdds) / took.count());
        }
        return best;
    }();
    return hz;
}

void SetRate(benchmark::State& state, const Size& size) {
    const double pixels = static_cast<double>(size.width) * size.height;
    state.counters["MP/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // (iterations * pixels / time)^-1 * Hz: cycles a pixel.
    state.counters["cycles/px"] =
        benchmark::Counter(pixels / CoreHz(), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// The share of the kernel's lanes over the image's quadrant that a single-precision path sends
// to its exact kernel, in percent, with the reference's rounding of r2 for the inside span.
double ExactLanePercent(const ripple::SimdPath& path, const Size& size) {
    const std::int64_t cx = size.width / 2;
    const std::int64_t cy = size.height / 2;
    const float cx2 = static_cast<float>(cx * cx);
    const float cy2 = static_cast<float>(cy * cy);
    const float q = static_cast<float>(1.0 / static_cast<double>(cx2));
    std::uint64_t lanes = 0;
    std::uint64_t exact = 0;
    for (std::int64_t dy = 0; dy <= cy; ++dy) {
        const float v = static_cast<float>(static_cast<double>(dy * dy) / static_cast<double>(cy2));
        const auto inside = [&](std::int64_t dx) {
            return static_cast<float>(static_cast<double>(dx * dx) * static_cast<double>(q) +
                                      static_cast<double>(v)) <= 1.0f;
        };
        std::int64_t last = -1;
        while (last < cx && inside(last + 1)) {
            ++last;
        }
        const ripple::QuadrantRow row{static_cast<double>(q), static_cast<double>(v),
                                      static_cast<double>(dy), static_cast<double>(dy * dy)};
        for (std::int64_t first = 0; first <= last; first += ripple::kOffsetChunk) {
            const std::int32_t count = static_cast<std::int32_t>(
                std::min<std::int64_t>(ripple::kOffsetChunk, last + 1 - first));
            exact += static_cast<std::uint64_t>(
                path.exact_lanes(row, static_cast<std::int32_t>(first), count));
            lanes += static_cast<std::uint64_t>(count);
        }
    }
    return lanes == 0 ? 0.0 : 100.0 * static_cast<double>(exact) / static_cast<double>(lanes);
}

void Apply(benchmark::State& state, const ripple::SimdPath* path, Size size, bool in_place) {
    if (!path->cpu_runs()) {
        state.SkipWithError("this CPU cannot run the path");
        return;
    }
    const std::vector<std::uint8_t> source = Image(size);
    std::vector<std::uint8_t> destination(source.size());
    std::vector<std::uint8_t> in_place_image = source;
    for (auto _ : state) {
        if (in_place) {
            path->apply(size.width, size.height, in_place_image.data(), in_place_image.data());
        } else {
            path->apply(size.width, size.height, source.data(), destination.data());
        }
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
    if (path->exact_lanes != nullptr) {
        // Computed once per path and size: repetitions only repeat the timing.
        static std::map<std::pair<const ripple::SimdPath*, std::int64_t>, double> known;
        const auto key = std::make_pair(path, std::int64_t{size.width} << 32 | size.height);
        if (known.find(key) == known.end()) {
            known[key] = ExactLanePercent(*path, size);
        }
        state.counters["exact %"] = known[key];
    }
}

// The kernel alone (a path's `offsets`) over every 4th row of a 4096x4096 image's quadrant,
// in nanoseconds per lane: what the per-pixel math costs without the frame around it.
void Kernel(benchmark::State& state, const ripple::SimdPath* path) {
    if (!path->cpu_runs()) {
        state.SkipWithError("this CPU cannot run the path");
        return;
    }
    constexpr std::int64_t kHalf = 2048;
    const float q = static_cast<float>(1.0 / static_cast<double>(kHalf * kHalf));
    struct Row {
        ripple::QuadrantRow row;
        std::int64_t lanes;
    };
    std::vector<Row> rows;
    std::int64_t lanes = 0;
    for (std::int64_t dy = 0; dy < kHalf; dy += 4) {
        const double v = static_cast<double>(
            static_cast<float>(static_cast<double>(dy * dy) / static_cast<double>(kHalf * kHalf)));
        // Nearly the inside span; every lane is inside, which is all the kernel needs.
        const auto inside =
            static_cast<std::int64_t>(static_cast<double>(kHalf) * std::sqrt(1.0 - v)) - 1;
        if (inside > 0) {
            rows.push_back(
                {{static_cast<double>(q), v, static_cast<double>(dy), static_cast<double>(dy * dy)},
                 inside});
            lanes += inside;
        }
    }
    alignas(32) std::int32_t ox[ripple::kOffsetChunk];
    alignas(32) std::int32_t oy[ripple::kOffsetChunk];
    for (auto _ : state) {
        for (const Row& r : rows) {
            for (std::int64_t first = 0; first < r.lanes; first += ripple::kOffsetChunk) {
                const auto count = static_cast<std::int32_t>(
                    std::min<std::int64_t>(ripple::kOffsetChunk, r.lanes - first));
                path->offsets(r.row, static_cast<std::int32_t>(first), count, ox, oy);
                benchmark::DoNotOptimize(ox);
                benchmark::DoNotOptimize(oy);
            }
        }
    }
    state.counters["ns/lane"] = benchmark::Counter(
        static_cast<double>(lanes) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Memcpy(benchmark::State& state, Size size) {
    const std::vector<std::uint8_t> source = Image(size);
    std::vector<std::uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

std::string Name(const Size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// How many cores the run may use: one, for the per-core figures to mean anything.
std::string AllowedCpus() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        return std::to_string(count) + (count == 1 ? "" : " (pin it: taskset -c N)");
    }
#endif
    return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    for (const Size& size : kSizes) {
        for (const ripple::SimdPath* path : ripple::SimdPaths()) {
            benchmark::RegisterBenchmark(
                ("Apply/" + std::string(path->name) + "/" + Name(size)).c_str(), Apply, path, size,
                false)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("Memcpy/" + Name(size)).c_str(), Memcpy, size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const ripple::SimdPath* path : ripple::SimdPaths()) {
        if (path->offsets != nullptr) {
            benchmark::RegisterBenchmark(("Kernel/" + std::string(path->name)).c_str(), Kernel,
                                         path)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    // In place takes the order-preserving path.
    for (const ripple::SimdPath* path : ripple::SimdPaths()) {
        benchmark::RegisterBenchmark(
            ("ApplyInPlace/" + std::string(path->name) + "/1920x1080").c_str(), Apply, path,
            Size{1920, 1080}, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::AddCustomContext("cpus allowed", AllowedCpus());
    benchmark::AddCustomContext("core clock (GHz, from dependent adds)",
                                std::to_string(CoreHz() / 1e9));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
