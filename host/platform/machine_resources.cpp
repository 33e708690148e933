/*
 * Turns the reading of available memory into a default budget.
 */
#include "platform/machine_resources.h"

namespace filterhost {

std::uint64_t DefaultMemoryBudget() {
    const std::optional<std::uint64_t> available = AvailableMemory();
    if (!available || *available == 0) {
        return std::uint64_t{2} << 30;
    }
    // Divided first so the product cannot overflow; 10 bytes give 6.
    return *available / 4 * 3;
}

}  // namespace filterhost
