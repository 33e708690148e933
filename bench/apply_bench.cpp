// Apply by each path at three sizes, beside memcpy of the same buffer as the floor. Counters
// give megapixels per second; run pinned to one core, e.g. `taskset -c 2 ripple_bench`.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "apply.h"
#include "pixel_buffer.h"

namespace {

struct Size {
    std::int32_t width;
    std::int32_t height;
};

constexpr Size kSizes[] = {{640, 480}, {1920, 1080}, {4096, 4096}};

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

void SetRate(benchmark::State& state, const Size& size) {
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(size.width) * size.height / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void Apply(benchmark::State& state, ripple::SimdLevel level, Size size, bool in_place) {
    if (!ripple::CpuSupports(level)) {
        state.SkipWithError("this CPU cannot run the path");
        return;
    }
    const std::vector<std::uint8_t> source = Image(size);
    std::vector<std::uint8_t> destination(source.size());
    std::vector<std::uint8_t> in_place_image = source;
    for (auto _ : state) {
        if (in_place) {
            ripple::ApplyAtLevel(level, size.width, size.height, in_place_image.data(),
                                 in_place_image.data());
        } else {
            ripple::ApplyAtLevel(level, size.width, size.height, source.data(), destination.data());
        }
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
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

}  // namespace

int main(int argc, char** argv) {
    for (const Size& size : kSizes) {
        for (const ripple::SimdLevel level : ripple::kAllSimdLevels) {
            benchmark::RegisterBenchmark(
                ("Apply/" + std::string(ripple::SimdLevelName(level)) + "/" + Name(size)).c_str(),
                Apply, level, size, false)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("Memcpy/" + Name(size)).c_str(), Memcpy, size)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // In place takes the order-preserving path.
    for (const ripple::SimdLevel level : ripple::kAllSimdLevels) {
        benchmark::RegisterBenchmark(
            ("ApplyInPlace/" + std::string(ripple::SimdLevelName(level)) + "/1920x1080").c_str(),
            Apply, level, Size{1920, 1080}, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
