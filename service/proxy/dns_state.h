// The state every DNS decision reads, built once at agent start and shared (reference-counted)
// by the listeners, their query tasks and the local API thread.
//
// Locks: the lists (one index over every set of the Engine) and the Policy copy each have a
// reader-writer lock; each shard of the block reports and the safe-search cache have a mutex.
// No code holds two of them at once (a writer that replaces the lists holds the replacement
// mutex around its swap), and none is held while waiting on the upstream resolver. Writers
// build new state outside the lock and only swap it in under it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "lists/engine.h"
#include "lists/list_index.h"
#include "proxy/block_reports.h"
#include "records/category.h"
#include "records/event.h"
#include "records/policy.h"
#include "upstream/upstream.h"

namespace ks {

/// The sending end of the unbounded Event channel. Must never block and must not call back
/// into DnsState; when the receiving end is gone it drops the event without a word.
using EventSender = std::function<void(Event)>;

/// Bounds on the messages waiting on the upstream at once, so that a flood or an unreachable
/// resolver cannot grow memory without end or starve the other clients.
struct ForwardLimits {
    /// Parsed queries being forwarded or having their safe-search target resolved; a query
    /// beyond it is answered SERVFAIL at once.
    std::size_t queries = 512;
    /// Unparsable messages forwarded raw; one beyond it is dropped, as a busy resolver does.
    std::size_t raw = 32;
};

/// One of the places counted by ForwardLimits, given back when destroyed.
class ForwardSlot {
  public:
    explicit ForwardSlot(std::atomic<std::size_t>& count) : count_(&count) {}
    ForwardSlot(ForwardSlot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    ForwardSlot& operator=(ForwardSlot&& other) noexcept {
        if (this != &other) {
            release();
            count_ = std::exchange(other.count_, nullptr);
        }
        return *this;
    }
    ~ForwardSlot() { release(); }

  private:
    void release() {
        if (count_) count_->fetch_sub(1, std::memory_order_relaxed);
        count_ = nullptr;
    }
    std::atomic<std::size_t>* count_;
};

/// Addresses of one safe-search target as last resolved.
struct SafeSearchEntry {
    std::vector<std::array<std::uint8_t, 4>> v4;
    std::chrono::steady_clock::time_point fetched;
    std::vector<std::array<std::uint8_t, 16>> v6;
};

class DnsState {
  public:
    DnsState(Engine engine, Policy policy, std::shared_ptr<Upstream> upstream, EventSender events,
             const Clock& clock = system_clock(), ForwardLimits limits = {});
    DnsState(const DnsState&) = delete;
    DnsState& operator=(const DnsState&) = delete;

    /// The shared upstream resolver (DNS over HTTPS, then UDP).
    Upstream& upstream() const { return *upstream_; }
    /// The clock every decision reads (local time for schedules, monotonic for ages).
    const Clock& clock() const { return clock_; }

    /// Runs f(const ListIndex&) under the lists' read lock; f must not wait. The index holds
    /// every set of the Engine in force.
    template <class F>
    decltype(auto) read_lists(F&& f) const {
        std::shared_lock lock(engine_mutex_);
        return std::forward<F>(f)(std::as_const(index_));
    }
    /// A copy of the Engine in force, rebuilt from the index (for checks, not for queries).
    Engine engine() const;
    /// Puts a new Engine in force (list sync); its index is built before the lock is taken.
    void replace_engine(Engine engine);
    /// Replaces only the allowlist set (policy sync); built before the lock is taken.
    void replace_allowlist(std::span<const std::string> allowlist);

    /// Runs f(const Policy&) under the Policy copy's read lock; f must not wait.
    template <class F>
    decltype(auto) read_policy(F&& f) const {
        std::shared_lock lock(policy_mutex_);
        return std::forward<F>(f)(std::as_const(policy_));
    }
    /// A copy of the Policy in force.
    Policy policy() const;
    /// Puts a new Policy copy in force (policy sync).
    void replace_policy(Policy policy);

    /// Reports a blocked domain as a "blocked" event at most once per 60 s per exact domain
    /// text; ad blocks (anuncios) are never reported. Takes only the mutex of the domain's
    /// block-report shard. Under a flood of distinct names the oldest may be forgotten early and
    /// reported again within its minute (BlockReports); a report is never dropped.
    void record_block(std::string_view domain, Category category, std::uint8_t level);

    /// A place for one message that waits on the upstream (raw: an unparsable one), or nullopt
    /// when the limit for its kind is reached.
    std::optional<ForwardSlot> take_forward_slot(bool raw);

    /// The cached addresses of a safe-search target if fetched less than 300 s ago.
    std::optional<SafeSearchEntry> cached_target(std::string_view target) const;
    /// Stores freshly resolved addresses of a target, replacing any entry.
    void store_target(std::string_view target, SafeSearchEntry entry);

  private:
    std::shared_ptr<Upstream> upstream_;
    EventSender events_;
    const Clock& clock_;
    ForwardLimits limits_;
    std::atomic<std::size_t> forwarding_{0};
    std::atomic<std::size_t> forwarding_raw_{0};

    // Replacements are built outside engine_mutex_ one at a time, so an allowlist change never
    // drops a list swap that happened while it was being built.
    std::mutex replace_mutex_;
    mutable std::shared_mutex engine_mutex_;
    ListIndex index_;

    mutable std::shared_mutex policy_mutex_;
    Policy policy_;

    BlockReports reports_;

    mutable std::mutex cache_mutex_;
    std::map<std::string, SafeSearchEntry, std::less<>> cache_;
};

/// Builds the shared state with both maps empty; takes over all four parts.
std::shared_ptr<DnsState> dns_state_new(Engine engine, Policy policy,
                                        std::shared_ptr<Upstream> upstream, EventSender events,
                                        const Clock& clock = system_clock(),
                                        ForwardLimits limits = {});

/// The block report, for callers holding the state (local API, query handling).
inline void record_block(DnsState& state, std::string_view domain, Category category,
                         std::uint8_t level) {
    state.record_block(domain, category, level);
}

}  // namespace ks
