/*
 * Builds the text of a progress line from counts and elapsed seconds, formatting the remaining
 * time through Duration, and keeps no state between calls.
 */
#include "batch/progress_line.h"

#include <cmath>
#include <cstdio>

namespace filterhost {

namespace {

std::string Duration(double seconds) {
    // Rounds before splitting, so 59.6 becomes 1:00 and not 0:60; 3725 gives 1:02:05.
    const long long total = std::llround(seconds);
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long rest = total % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
    }
    return text;
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, std::uint64_t pixels,
                         double seconds) {
    std::string text = std::to_string(done) + " of " + std::to_string(total) +
                       (total == 1 ? " picture" : " pictures");
    if (done > 0 && seconds > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.1f MP/s",
                      static_cast<double>(pixels) / 1e6 / seconds);
        text += rate;
        // Assumes the remaining pictures take the average time so far: 12 of 120 in 4.1 s leaves
        // 108 at 0.342 s, shown as 0:37.
        if (done < total) {
            text +=
                ", " +
                Duration(seconds / static_cast<double>(done) * static_cast<double>(total - done)) +
                " left";
        }
    }
    return text;
}

}  // namespace filterhost
