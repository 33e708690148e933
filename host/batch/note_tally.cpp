/*
 * Counts equal notes under one mutex, which Add and Lines each hold throughout, so lines made
 * while workers still add show whole counts.
 */
#include "batch/note_tally.h"

#include <algorithm>

namespace filterhost {

void NoteTally::Add(const std::string& note) {
    const std::lock_guard lock(mutex_);
    const auto found = std::find_if(counts_.begin(), counts_.end(),
                                    [&note](const auto& count) { return count.first == note; });
    if (found != counts_.end()) {
        ++found->second;
    } else {
        counts_.emplace_back(note, 1);
    }
}

// `total` is printed as given, not checked against the counts.
std::vector<std::string> NoteTally::Lines(std::size_t total) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& [note, count] : counts_) {
        lines.push_back(std::to_string(count) + " of " + std::to_string(total) +
                        " pictures: " + note);
    }
    return lines;
}

}  // namespace filterhost
