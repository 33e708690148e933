/*
 * Hands out indexes from one shared atomic counter, so a worker that finishes early takes the next
 * picture instead of being tied to a fixed share. The calling thread is worker 0 and the pool
 * holds the rest.
 */
#include "batch/batch_runner.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace filterhost {

int BatchThreads(std::size_t count, int workers) {
    if (count == 0) {
        return 0;
    }
    return static_cast<int>(
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, workers))));
}

void RunBatch(std::size_t count, int workers,
              const std::function<void(std::size_t index, int worker)>& run) {
    const int threads = BatchThreads(count, workers);
    std::atomic<std::size_t> next{0};
    const auto work = [&](int worker) {
        for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
            run(index, worker);
        }
    };
    if (threads <= 1) {
        work(0);
        return;
    }
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int worker = 1; worker < threads; ++worker) {
        pool.emplace_back(work, worker);
    }
    // On return the pool is destroyed first and joins its threads, which still use `next` and
    // `work` by reference.
    work(0);
}

}  // namespace filterhost
