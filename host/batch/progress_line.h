// What a run prints on stderr: the one line of each failure or note, and, on a terminal, a
// progress line that updates in place. Every line goes through here, so that the progress line
// is cleared first and never runs into one.

#ifndef RIPPLE_HOST_PROGRESS_LINE_H
#define RIPPLE_HOST_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace filterhost {

// "12 of 120 pictures, 48.2 MP/s, 0:37 left"; the rate and the time left once anything is done.
std::string ProgressText(std::size_t done, std::size_t total, std::uint64_t pixels, double seconds);

class Console {
  public:
    // `show_progress`: draw the progress line for `total` pictures (on a terminal, not --quiet).
    Console(std::FILE* out, bool show_progress, std::size_t total);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // "filterhost: FILE: text".
    void Report(const std::string& file, const std::string& text);
    // "filterhost: text".
    void Say(const std::string& text);
    // One more picture done, successfully or not; `pixels` of it were processed.
    void PictureDone(std::uint64_t pixels);
    // Clears the progress line for good.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    void ClearLocked();
    void DrawLocked(bool force);

    std::FILE* out_;
    bool show_progress_;
    std::size_t total_;
    std::mutex mutex_;
    std::size_t done_ = 0;
    std::uint64_t pixels_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    bool line_shown_ = false;
    std::size_t shown_length_ = 0;  // the longest line drawn, which a clear must cover
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_PROGRESS_LINE_H
