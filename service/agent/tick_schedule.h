// The worker's interval: a fixed schedule (start, start + period, start + 2 periods, ...) whose
// first tick is due at once. A worker that falls behind gets the missed ticks one after another
// until it has caught up; the schedule itself never shifts.
#pragma once

#include <chrono>
#include <cstdint>

namespace ks {

class TickSchedule {
  public:
    using time_point = std::chrono::steady_clock::time_point;

    TickSchedule(time_point start, std::chrono::nanoseconds period)
        : start_(start), period_(period) {}

    /// When the next tick is due.
    time_point next_due() const { return start_ + period_ * static_cast<std::int64_t>(taken_); }
    /// Whether the next tick is due at `now`.
    bool due(time_point now) const { return now >= next_due(); }
    /// Takes the next tick off the schedule.
    void take() { ++taken_; }

  private:
    time_point start_;
    std::chrono::nanoseconds period_;
    std::uint64_t taken_ = 0;
};

}  // namespace ks
