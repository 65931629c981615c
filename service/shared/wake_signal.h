// The worker's one wake primitive: a notification with one stored permit, and the wait that the
// worker loop makes between ticks on it, its stop token and its next due time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace ks {

class WakeSignal {
  public:
    /// What ended a wait. When several are ready at once they are taken in this order: a stop
    /// first (nothing more is started once asked to stop), then a wake-up (a new pairing is
    /// served before a routine tick), then the due tick, which a wake-up's tick also covers.
    enum class Ready { stopped, woken, due };

    /// Safe from any thread. A notification given while nobody waits is kept, and any number
    /// of them count as one.
    void notify() {
        {
            std::lock_guard lock(mutex_);
            permit_ = true;
        }
        cv_.notify_all();
    }

    /// Whether a notification waits to be taken.
    bool pending() const {
        std::lock_guard lock(mutex_);
        return permit_;
    }

    /// Takes a waiting notification; true when there was one.
    bool take() {
        std::lock_guard lock(mutex_);
        return std::exchange(permit_, false);
    }

    /// Waits until `stop` is requested, a notification is given (its permit is taken) or
    /// `is_due()` holds, sleeping at most `for_at_most()` at a time between checks. A stop or
    /// a notification given while the caller checks cannot be missed: both take this mutex.
    template <class IsDue, class Remaining>
    Ready wait(std::stop_token stop, IsDue&& is_due, Remaining&& for_at_most) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stop.stop_requested()) return Ready::stopped;
            if (permit_) {
                permit_ = false;
                return Ready::woken;
            }
            if (is_due()) return Ready::due;
            cv_.wait_for(lock, stop, for_at_most(), [&] { return permit_; });
        }
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any cv_;
    bool permit_ = false;
};

}  // namespace ks
