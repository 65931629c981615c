// The stop signal: a one-shot channel that carries no value, between the service's control
// handler (which fires it) and the agent (whose loop ends when it fires).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ks {

namespace detail {
struct StopChannel {
    std::mutex mutex;
    std::condition_variable fired_cv;
    bool fired = false;
    bool receiver_gone = false;
    std::vector<std::function<void()>> callbacks;
};
}  // namespace detail

/// The sending end. Sending a second time, or after the receiver is gone, changes nothing.
class StopSender {
  public:
    explicit StopSender(std::shared_ptr<detail::StopChannel> channel)
        : channel_(std::move(channel)) {}

    void send() {
        // Callbacks run under the lock, so a receiver being destroyed on another thread waits
        // for them instead of leaving them to run against what it owned.
        std::lock_guard lock(channel_->mutex);
        if (channel_->fired || channel_->receiver_gone) return;
        channel_->fired = true;
        channel_->fired_cv.notify_all();
        for (auto& callback : channel_->callbacks)
            callback();
        channel_->callbacks.clear();
    }

  private:
    std::shared_ptr<detail::StopChannel> channel_;
};

/// The receiving end, handed to the agent.
class StopReceiver {
  public:
    explicit StopReceiver(std::shared_ptr<detail::StopChannel> channel)
        : channel_(std::move(channel)) {}
    StopReceiver(StopReceiver&&) = default;
    StopReceiver& operator=(StopReceiver&&) = default;
    StopReceiver(const StopReceiver&) = delete;
    StopReceiver& operator=(const StopReceiver&) = delete;
    ~StopReceiver() {
        if (!channel_) return;
        std::lock_guard lock(channel_->mutex);
        channel_->receiver_gone = true;
        channel_->callbacks.clear();
    }

    bool fired() const {
        std::lock_guard lock(channel_->mutex);
        return channel_->fired;
    }

    /// Calls `callback` once when the signal fires, on the firing thread, or at once when it
    /// has already fired. The callback must not block nor touch this signal.
    void on_fire(std::function<void()> callback) {
        {
            std::lock_guard lock(channel_->mutex);
            if (!channel_->fired) {
                channel_->callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

    /// Blocks until the signal fires.
    void wait() {
        std::unique_lock lock(channel_->mutex);
        channel_->fired_cv.wait(lock, [&] { return channel_->fired; });
    }

  private:
    std::shared_ptr<detail::StopChannel> channel_;
};

/// A fresh signal, not yet fired.
inline std::pair<StopSender, StopReceiver> make_stop_signal() {
    auto channel = std::make_shared<detail::StopChannel>();
    return {StopSender(channel), StopReceiver(channel)};
}

}  // namespace ks
