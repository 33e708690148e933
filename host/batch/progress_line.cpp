#include "batch/progress_line.h"

#include <algorithm>
#include <cmath>

namespace filterhost {

namespace {

std::string Duration(double seconds) {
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

// Redrawn at most this often, but always for the last picture.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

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
        if (done < total) {
            text +=
                ", " +
                Duration(seconds / static_cast<double>(done) * static_cast<double>(total - done)) +
                " left";
        }
    }
    return text;
}

Console::Console(std::FILE* out, bool show_progress, std::size_t total)
    : out_(out), show_progress_(show_progress), total_(total) {
    const std::lock_guard<std::mutex> lock(mutex_);
    DrawLocked(true);
}

void Console::Report(const std::string& file, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    std::fprintf(out_, "filterhost: %s: %s\n", file.c_str(), text.c_str());
    DrawLocked(true);
}

void Console::Say(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    std::fprintf(out_, "filterhost: %s\n", text.c_str());
    DrawLocked(true);
}

void Console::PictureDone(std::uint64_t pixels) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    pixels_ += pixels;
    DrawLocked(done_ == total_);
}

void Console::Finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    show_progress_ = false;
}

void Console::ClearLocked() {
    // Spaces over the old line rather than an escape sequence: every terminal and console
    // understands them.
    if (line_shown_) {
        std::fprintf(out_, "\r%*s\r", static_cast<int>(shown_length_), "");
        line_shown_ = false;
    }
}

void Console::DrawLocked(bool force) {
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
    const std::size_t padding = shown_length_ > line.size() ? shown_length_ - line.size() : 0;
    std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(padding), "");
    std::fflush(out_);
    shown_length_ = std::max(line.size(), shown_length_);
    line_shown_ = true;
}

}  // namespace filterhost
