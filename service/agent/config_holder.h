// The device link in force: an optional Config behind a mutex, shared by the worker and the local
// API. None means the PC is not linked. POST /configure holds it across its file write and takes
// the status mutex inside it; nobody holds it across a network call.
#pragma once

#include <mutex>
#include <optional>

#include "records/config.h"

namespace ks {

class ConfigHolder {
  public:
    ConfigHolder() = default;
    explicit ConfigHolder(std::optional<Config> initial) : config_(std::move(initial)) {}

    /// A copy of the link, taken under the lock.
    std::optional<Config> get() const {
        std::lock_guard lock(mutex_);
        return config_;
    }
    /// Replaces the link.
    void set(std::optional<Config> config) {
        std::lock_guard lock(mutex_);
        config_ = std::move(config);
    }
    /// Runs `f` on the link with the lock held (for a check and a replace that must not split).
    template <class F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(config_);
    }

  private:
    mutable std::mutex mutex_;
    std::optional<Config> config_;
};

}  // namespace ks
