/*
 * Grants memory in ticket order under one mutex. Reserve takes a ticket and sleeps until it is
 * served and fits; the Reservation it returns gives the bytes back when released or destroyed. It
 * points at its budget, which must therefore outlive it.
 */
#include "pipeline/memory_budget.h"

#include <algorithm>
#include <utility>

namespace filterhost {

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // What this one already holds goes back first, or those bytes would stay counted for good.
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

// Clearing the pointer makes a second call, or one after a move, do nothing.
void MemoryBudget::Reservation::Release() {
    if (budget_ != nullptr) {
        budget_->Unreserve(std::exchange(bytes_, 0));
        budget_ = nullptr;
    }
}

MemoryBudget::Reservation MemoryBudget::Reserve(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    // An oversized grant can push in_use_ past limit_; with 130 in use of 100, min makes the room
    // 0 instead of wrapping.
    changed_.wait(lock, [&] {
        return ticket == serving_ && (in_use_ == 0 || bytes <= limit_ - std::min(limit_, in_use_));
    });
    in_use_ += bytes;
    ++serving_;
    lock.unlock();
    // The next in line may fit too.
    changed_.notify_all();
    return Reservation(this, bytes);
}

std::uint64_t MemoryBudget::in_use() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return in_use_;
}

std::uint64_t MemoryBudget::waiting() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return next_ticket_ - serving_;
}

void MemoryBudget::Unreserve(std::uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        in_use_ -= bytes;
    }
    // Wakes all waiters, since only the one being served can proceed.
    changed_.notify_all();
}

}  // namespace filterhost
