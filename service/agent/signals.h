// The worker's two signals: the stop signal (Ctrl-C, or the service's Stop and Shutdown) and the
// wake-up signal (a pairing). Both ring one doorbell, on which the worker waits between ticks,
// so a signal given from any thread while the worker checks its state is never missed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ks {

/// The mutex and condition the worker waits on; signals ring it after changing their state.
class Doorbell {
  public:
    void ring() {
        std::lock_guard lock(mutex_);
        ++rings_;
        cv_.notify_all();
    }
    std::mutex& mutex() { return mutex_; }
    std::condition_variable& cv() { return cv_; }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t rings_ = 0;
};

/// A one-shot stop: once fired it stays fired. Firing twice does nothing more.
class StopSignal {
  public:
    StopSignal() : bell_(std::make_shared<Doorbell>()) {}
    /// Safe from any thread, signal handlers' threads included.
    void fire() {
        fired_.store(true);
        bell_->ring();
    }
    bool fired() const { return fired_.load(); }
    const std::shared_ptr<Doorbell>& bell() const { return bell_; }

  private:
    std::atomic<bool> fired_{false};
    std::shared_ptr<Doorbell> bell_;
};

/// A notification with one stored permit: a notification given while the worker is busy is kept,
/// and any number of them count as one.
class WakeSignal {
  public:
    explicit WakeSignal(std::shared_ptr<Doorbell> bell = std::make_shared<Doorbell>())
        : bell_(std::move(bell)) {}
    /// Safe from any thread.
    void notify() {
        permit_.store(true);
        bell_->ring();
    }
    /// Consumes the permit; true when there was one.
    bool take() { return permit_.exchange(false); }
    bool pending() const { return permit_.load(); }
    const std::shared_ptr<Doorbell>& bell() const { return bell_; }

  private:
    std::atomic<bool> permit_{false};
    std::shared_ptr<Doorbell> bell_;
};

}  // namespace ks
