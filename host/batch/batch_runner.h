// Runs the pictures of a batch on several threads. Each worker takes the next picture in the
// order given, so pictures start in order; each is independent of the others, so what is
// written does not depend on how many run at once.

#ifndef RIPPLE_HOST_BATCH_RUNNER_H
#define RIPPLE_HOST_BATCH_RUNNER_H

#include <cstddef>
#include <functional>

namespace filterhost {

// Calls `run(index, worker)` once for every index below `count`, on `workers` threads (at most
// `count`; with one, on the calling thread). `worker` is below the number of threads used, so
// that each thread can keep things of its own (a filter, buffers). Returns once all are done.
// `run` must not throw.
void RunBatch(std::size_t count, int workers,
              const std::function<void(std::size_t index, int worker)>& run);

// The number of threads RunBatch uses for `count` items and `workers` asked for.
int BatchThreads(std::size_t count, int workers);

}  // namespace filterhost

#endif  // RIPPLE_HOST_BATCH_RUNNER_H
