// A clock that moves only when a test advances it.
#pragma once

#include <atomic>
#include <chrono>

#include "common/clock.h"

namespace ks::test {

// Test Clock whose wall and monotonic readings are atomic tick counts that change only through
// advance or set_wall, so any thread reads a whole value. advance moves both readings by the same
// span. set_wall moves the wall reading alone and leaves the monotonic reading untouched, which
// lets tests separate a change of system time from elapsed time.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::chrono::system_clock::time_point start =
                           std::chrono::system_clock::time_point{
                               std::chrono::seconds{1'700'000'000}})
        : wall_(start.time_since_epoch().count()) {}

    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point{
            std::chrono::system_clock::duration{wall_.load()}};
    }
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::time_point{
            std::chrono::steady_clock::duration{mono_.load()}};
    }

    /// Moves both clocks forward.
    void advance(std::chrono::nanoseconds by) {
        // Each span is cast to the clock's own tick, truncating toward zero, so a span shorter
        // than one tick adds nothing.
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by).count();
        mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
    }
    /// Sets the wall clock alone (a user changing the system time).
    void set_wall(std::chrono::system_clock::time_point t) { wall_ = t.time_since_epoch().count(); }

  private:
    std::atomic<std::chrono::system_clock::rep> wall_;
    std::atomic<std::chrono::steady_clock::rep> mono_{
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours{1000})
            .count()};
};

}  // namespace ks::test
