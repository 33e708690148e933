/*
 * Counts the processors in the process's affinity mask and reads free physical memory from the
 * system's status call.
 */
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/machine_resources.h"

namespace filterhost {

int UsableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        // Each step clears the lowest set bit, so the loop runs once per processor: 1011 becomes
        // 1010, 1000, then 0, counting 3.
        for (DWORD_PTR bits = process; bits != 0; bits &= bits - 1) {
            ++count;
        }
        // A mask covers one processor group; a process spanning several has them all.
        if (process == system) {
            return std::max<int>(count,
                                 static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
        }
        return count;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::uint64_t> AvailableMemory() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        return status.ullAvailPhys;
    }
    return std::nullopt;
}

}  // namespace filterhost
