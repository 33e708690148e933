// What the machine offers a batch: the cores this process may run on and the memory free for it.

#ifndef RIPPLE_HOST_MACHINE_RESOURCES_H
#define RIPPLE_HOST_MACHINE_RESOURCES_H

#include <cstdint>
#include <optional>

namespace filterhost {

// The processors the process's affinity allows (at least 1).
int UsableCores();

// Physical memory available for new allocations without swapping, within the control group's
// limit on Linux; nothing when the system does not say.
std::optional<std::uint64_t> AvailableMemory();

// --max-memory's default: 3/4 of AvailableMemory, or 2 GiB when it is unknown.
std::uint64_t DefaultMemoryBudget();

}  // namespace filterhost

#endif  // RIPPLE_HOST_MACHINE_RESOURCES_H
