// Everything filterhost says on stderr goes through one Reporter: each failure and note on a
// line of its own, and, on a terminal, a batch's progress line updating in place, cleared
// before any other line so that none runs into it. The Reporter also keeps the status the run
// exits with, the highest of the failures it reported. Safe to call from several threads.

#ifndef RIPPLE_HOST_REPORTER_H
#define RIPPLE_HOST_REPORTER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "picture/expected.h"

namespace filterhost {

class Reporter {
  public:
    explicit Reporter(std::FILE* out);
    ~Reporter() { Finish(); }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // "filterhost: FILE: reason".
    void Fail(const std::string& file, const Failure& failure);
    // A failure about no one file: "filterhost: reason", with "(see filterhost --help)" after
    // a usage error. Takes a view, so that an uncaught exception's text reaches stderr when
    // memory has run out.
    void Fail(std::string_view reason, ErrorKind kind);
    // "filterhost: FILE: note": something the run did that the user should know of.
    void Note(const std::string& file, const std::string& note);
    // "filterhost: text".
    void Say(const std::string& text);

    // Draws the progress line for `total` pictures from now until Finish.
    void ShowProgress(std::size_t total);
    // One more picture done, successfully or not; `pixels` of it were processed.
    void PictureDone(std::uint64_t pixels);
    // Clears the progress line for good.
    void Finish();

    // kExitSuccess, or the status of the gravest failure reported.
    int exit_status() const;

  private:
    using Clock = std::chrono::steady_clock;
    // "filterhost: FILE: text" with `file`, "filterhost: text" without.
    void LineLocked(const std::string* file, std::string_view text, const char* suffix = "");
    void ClearLocked();
    void DrawLocked(bool force);

    std::FILE* out_;
    mutable std::mutex mutex_;
    int exit_status_;
    bool show_progress_ = false;
    std::size_t total_ = 0;
    std::size_t done_ = 0;
    std::uint64_t pixels_ = 0;
    Clock::time_point start_{};
    Clock::time_point drawn_{};
    bool line_shown_ = false;
    std::size_t shown_length_ = 0;  // the longest line drawn, which a clear must cover
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_REPORTER_H
