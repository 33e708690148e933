// A bound on the memory the pictures being processed hold at once. Each picture reserves its
// estimated need before it decodes and gives it back when it is done; one that would pass the
// bound waits. A picture needing more than the whole budget waits until nothing else runs and
// then runs alone. Reservations are granted in the order they were asked for, so that a large
// picture is not starved by small ones overtaking it.

#ifndef RIPPLE_HOST_MEMORY_BUDGET_H
#define RIPPLE_HOST_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace filterhost {

class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t bytes) : limit_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    class Reservation {
      public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation() { Release(); }
        void Release();
        std::uint64_t bytes() const { return bytes_; }

      private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Blocks until `bytes` fit beside what is reserved, or until nothing is reserved.
    Reservation Reserve(std::uint64_t bytes);

    std::uint64_t in_use() const;
    // The Reserve calls waiting for their turn or their room.
    std::uint64_t waiting() const;

  private:
    void Unreserve(std::uint64_t bytes);

    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t in_use_ = 0;
    std::uint64_t next_ticket_ = 0;  // handed to the next Reserve
    std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_MEMORY_BUDGET_H
