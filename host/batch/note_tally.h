// Notes that read the same for many pictures of a batch (what the output's format cannot hold),
// counted as the pictures go so that the batch says each once, with how many it was said of,
// instead of a line for every picture.

#ifndef RIPPLE_HOST_NOTE_TALLY_H
#define RIPPLE_HOST_NOTE_TALLY_H

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace filterhost {

class NoteTally {
  public:
    // Counts `note` once more. Safe to call from several threads.
    void Add(const std::string& note);

    // "3 of 10 pictures: GIF holds no EXIF; dropped it" for each note of a batch of `total`,
    // in the order they were first said.
    std::vector<std::string> Lines(std::size_t total) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::size_t>> counts_;  // few: kept in order, searched
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_NOTE_TALLY_H
