// The status filterhost exits with: one per kind of failure, so that scripts can tell a wrong
// command line from a picture that failed. The manual's EXIT STATUS lists the same statuses.

#ifndef RIPPLE_HOST_EXIT_STATUS_H
#define RIPPLE_HOST_EXIT_STATUS_H

#include <span>

#include "picture/expected.h"

namespace filterhost {

inline constexpr int kExitSuccess = 0;

struct ExitStatusRow {
    ErrorKind kind;
    int status;
};

// Every kind of failure with its status.
std::span<const ExitStatusRow> ExitStatusTable();

// The status a failure of `kind` exits with.
int ExitStatusFor(ErrorKind kind);

}  // namespace filterhost

#endif  // RIPPLE_HOST_EXIT_STATUS_H
