// The service's one status record, shared by the worker, its jobs and the local API, and served
// by GET /status.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

/// The service's version, reported in GET /status and in the heartbeat.
inline constexpr std::string_view kServiceVersion = "0.7.0";

struct ProtectionStatus {
    std::string version{kServiceVersion};
    bool configured = false;
    std::optional<std::int64_t> device_id;
    std::optional<std::string> list_version;
    /// Entries of the loaded, de-duplicated "explicito" set.
    std::uint64_t list_entries = 0;
    std::int64_t policy_version = 0;
    std::uint8_t level = 1;
    /// 0 until the first tick computes it.
    std::uint8_t effective_level = 0;
    /// False until the start-up pass of adapter DNS and browser policies has run.
    bool dns_ok = false;
    std::optional<std::string> last_heartbeat_at;
    /// A job's prefix and the outermost text of its error; cleared only by a good heartbeat.
    std::optional<std::string> last_error;

    bool operator==(const ProtectionStatus&) const = default;
};

/// The status record behind its mutex. Hold the lock only for field updates and copies; never
/// wait for the Config holder while holding it.
class StatusHolder {
  public:
    StatusHolder() = default;
    explicit StatusHolder(ProtectionStatus initial) : status_(std::move(initial)) {}

    /// A field-by-field copy taken under the lock.
    ProtectionStatus clone() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

    /// Runs `f` on the record with the lock held.
    template <class F>
    decltype(auto) update(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(status_);
    }

  private:
    mutable std::mutex mutex_;
    ProtectionStatus status_;
};

/// `status_clone`: the copy that GET /status answers from.
inline ProtectionStatus status_clone(const StatusHolder& holder) {
    return holder.clone();
}

/// Replaces lastError (none clears it).
inline void set_last_error(StatusHolder& holder, std::optional<std::string> text) {
    holder.update([&](ProtectionStatus& s) { s.last_error = std::move(text); });
}

}  // namespace ks
