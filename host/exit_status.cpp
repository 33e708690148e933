#include "exit_status.h"

#include <cstddef>

namespace filterhost {

namespace {

// In ErrorKind's order. 2 means nothing ran; 1 that something was tried and failed, while the
// other pictures of a batch were still done.
constexpr ExitStatusRow kExitStatuses[] = {
    {ErrorKind::kUnspecified, 1}, {ErrorKind::kUsage, 2},     {ErrorKind::kModule, 1},
    {ErrorKind::kRead, 1},        {ErrorKind::kDecode, 1},    {ErrorKind::kFilter, 1},
    {ErrorKind::kWrite, 1},       {ErrorKind::kResources, 1},
};

constexpr bool EveryKindInOrder() {
    constexpr std::size_t kKinds = static_cast<std::size_t>(ErrorKind::kResources) + 1;
    if (std::size(kExitStatuses) != kKinds) {
        return false;
    }
    for (std::size_t i = 0; i < kKinds; ++i) {
        if (kExitStatuses[i].kind != static_cast<ErrorKind>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(EveryKindInOrder(), "one row per ErrorKind, in the enum's order");

}  // namespace

std::span<const ExitStatusRow> ExitStatusTable() { return kExitStatuses; }

int ExitStatusFor(ErrorKind kind) { return kExitStatuses[static_cast<std::size_t>(kind)].status; }

}  // namespace filterhost
