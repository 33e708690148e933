// Memory across filter lifecycles: 300,000 create / list / destroy cycles through the loaded
// module must leave the heap and the resident set where they were.
//
//   lifecycle_memory_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <memory>

#include "image_filter.h"

namespace {

constexpr int kCycles = 300000;

long ResidentKiB() {
    long pages_total = 0;
    long pages_resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2) {
            pages_resident = 0;
        }
        std::fclose(statm);
    }
    return pages_resident * 4;
}

void CreateListDestroy(benchmark::State& state) {
    void* module = dlopen(RIPPLE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    auto create = reinterpret_cast<CreateInstanceFunction>(dlsym(module, "CreateInstance"));
    // One warm-up cycle, so that the allocator's own first-use growth is not counted.
    std::unique_ptr<FilterBase>(create())->GetIdList();
    double heap_before = 0;
    double heap_after = 0;
    double resident_before = 0;
    double resident_after = 0;
    for (auto _ : state) {
        // Read inside the timed loop so that the benchmark library's own allocations around
        // it do not count.
        resident_before = static_cast<double>(ResidentKiB());
        heap_before = static_cast<double>(mallinfo2().uordblks);
        for (int i = 0; i < kCycles; ++i) {
            std::unique_ptr<FilterBase> filter(create());
            benchmark::DoNotOptimize(filter->GetIdList());
        }
        heap_after = static_cast<double>(mallinfo2().uordblks);
        resident_after = static_cast<double>(ResidentKiB());
    }
    state.counters["heap_before_B"] = heap_before;
    state.counters["heap_after_B"] = heap_after;
    state.counters["rss_before_KiB"] = resident_before;
    state.counters["rss_after_KiB"] = resident_after;
    state.counters["cycles"] =
        benchmark::Counter(static_cast<double>(kCycles) * state.iterations());
    state.counters["cycles_per_s"] = benchmark::Counter(
        static_cast<double>(kCycles) * state.iterations(), benchmark::Counter::kIsRate);
    dlclose(module);
}
BENCHMARK(CreateListDestroy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
