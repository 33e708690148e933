/*
 * Prints messages and a batch's progress line to one stream and tracks the exit status, all under
 * one mutex. The public methods take the lock and then call the Locked helpers, which expect it
 * held and must not call back into a public method, since the mutex is not recursive. LineLocked
 * wraps a message between a clear and a forced redraw, so the progress line moves below it.
 * ShowProgress turns drawing on and Finish turns it off; outside that span DrawLocked does
 * nothing.
 */
#include "reporter.h"

#include <algorithm>

#include "batch/progress_line.h"
#include "exit_status.h"

namespace filterhost {

namespace {

// Redrawn at most this often, but always for the last picture.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

Reporter::Reporter(std::FILE* out) : out_(out), exit_status_(kExitSuccess) {}

void Reporter::Fail(const std::string& file, const Failure& failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The maximum keeps the highest status, so a later and milder failure cannot lower it. This
    // relies on graver kinds having larger numbers.
    exit_status_ = std::max(exit_status_, ExitStatusFor(failure.kind));
    LineLocked(&file, failure.reason);
}

void Reporter::Fail(std::string_view reason, ErrorKind kind) {
    const std::lock_guard<std::mutex> lock(mutex_);
    exit_status_ = std::max(exit_status_, ExitStatusFor(kind));
    LineLocked(nullptr, reason, kind == ErrorKind::kUsage ? " (see filterhost --help)" : "");
}

void Reporter::Note(const std::string& file, const std::string& note) {
    const std::lock_guard<std::mutex> lock(mutex_);
    LineLocked(&file, note);
}

void Reporter::Say(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    LineLocked(nullptr, text);
}

void Reporter::ShowProgress(std::size_t total) {
    const std::lock_guard<std::mutex> lock(mutex_);
    show_progress_ = true;
    total_ = total;
    done_ = 0;
    pixels_ = 0;
    start_ = Clock::now();
    DrawLocked(true);
}

void Reporter::PictureDone(std::uint64_t pixels) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    pixels_ += pixels;
    DrawLocked(done_ == total_);
}

void Reporter::Finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    show_progress_ = false;
}

int Reporter::exit_status() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return exit_status_;
}

void Reporter::LineLocked(const std::string* file, std::string_view text, const char* suffix) {
    ClearLocked();
    // One call, so that the line reaches the unbuffered stderr in one write.
    std::fprintf(out_, "filterhost: %s%s%.*s%s\n", file != nullptr ? file->c_str() : "",
                 file != nullptr ? ": " : "", static_cast<int>(text.size()), text.data(), suffix);
    // Forced, because the line has just been cleared and must come back whatever the interval.
    DrawLocked(true);
}

void Reporter::ClearLocked() {
    // Spaces over the old line rather than an escape sequence: every terminal and console
    // understands them.
    if (line_shown_) {
        std::fprintf(out_, "\r%*s\r", static_cast<int>(shown_length_), "");
        line_shown_ = false;
    }
}

void Reporter::DrawLocked(bool force) {
    if (!show_progress_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!force && line_shown_ && now - drawn_ < kRedrawInterval) {
        return;
    }
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::string line = "filterhost: " + ProgressText(done_, total_, pixels_, seconds);
    // A shorter text must blank out the tail of a longer one: after 40 columns, a 36-character
    // line gets 4 spaces. `shown_length_` never shrinks, so ClearLocked covers those spaces too.
    const std::size_t padding = shown_length_ > line.size() ? shown_length_ - line.size() : 0;
    std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(padding), "");
    std::fflush(out_);
    shown_length_ = std::max(line.size(), shown_length_);
    line_shown_ = true;
}

}  // namespace filterhost
