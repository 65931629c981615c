// The clock, passed in through constructors so tests can move time without sleeping.
#pragma once

#include <chrono>

namespace ks {

class Clock {
  public:
    virtual ~Clock() = default;
    /// Wall-clock time (UTC instant).
    virtual std::chrono::system_clock::time_point now() const = 0;
    /// Monotonic time, for intervals and ages.
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

/// The real clocks of the machine.
class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::now();
    }
};

/// One process-wide instance of the real clock.
inline const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace ks
