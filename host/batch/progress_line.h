// A batch's progress line: what it says, and whether there is a terminal to show it on. The
// Reporter draws it.

#ifndef RIPPLE_HOST_PROGRESS_LINE_H
#define RIPPLE_HOST_PROGRESS_LINE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace filterhost {

// "12 of 120 pictures, 48.2 MP/s, 0:37 left"; the rate and the time left once anything is done.
std::string ProgressText(std::size_t done, std::size_t total, std::uint64_t pixels, double seconds);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PROGRESS_LINE_H
