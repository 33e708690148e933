/*
 * On Linux, takes the core count from the scheduler's affinity and memory from /proc and the
 * control group's files; elsewhere it relies on the standard library's thread count and reports no
 * memory figure.
 */
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "platform/machine_resources.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace filterhost {

namespace {

#if defined(__linux__)
// A number read from a /proc or /sys file, after `key` when one is given.
std::optional<std::uint64_t> ReadNumber(const char* path, const std::string& key = {}) {
    std::ifstream file(path);
    std::string word;
    while (file >> word) {
        // Without a key the first word is taken as the number; with one, words are skipped until
        // it matches, so "MemAvailable: 2048 kB" yields 2048.
        if (key.empty() || word == key) {
            if (!key.empty() && !(file >> word)) {
                return std::nullopt;
            }
            try {
                return std::stoull(word);
            } catch (...) {
                return std::nullopt;  // "max": no limit
            }
        }
    }
    return std::nullopt;
}
#endif

}  // namespace

int UsableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
#endif
    // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::uint64_t> AvailableMemory() {
#if defined(__linux__)
    std::optional<std::uint64_t> available = ReadNumber("/proc/meminfo", "MemAvailable:");
    if (available) {
        *available *= 1024;  // kB
    }
    // cgroup v2: the group's limit less what it uses.
    const std::optional<std::uint64_t> limit = ReadNumber("/sys/fs/cgroup/memory.max");
    const std::optional<std::uint64_t> used = ReadNumber("/sys/fs/cgroup/memory.current");
    if (limit && used) {
        // Usage can exceed the limit, and the unsigned difference would then wrap to a huge
        // number. With a 4 GiB limit and 3 GiB used, 1 GiB is left, which wins over 6 GiB free
        // machine-wide.
        const std::uint64_t left = *limit > *used ? *limit - *used : 0;
        available = available ? std::min(*available, left) : left;
    }
    return available;
#else
    return std::nullopt;
#endif
}

}  // namespace filterhost
