#include "proxy/dns_state.h"

namespace ks {

namespace {
constexpr std::chrono::seconds kCacheAge{300};
}  // namespace

DnsState::DnsState(Engine engine, Policy policy, std::shared_ptr<Upstream> upstream,
                   EventSender events, const Clock& clock, ForwardLimits limits)
    : upstream_(std::move(upstream)),
      events_(std::move(events)),
      clock_(clock),
      limits_(limits),
      index_(ListIndex::build(engine)),
      policy_(std::move(policy)) {}

Engine DnsState::engine() const {
    std::shared_lock lock(engine_mutex_);
    const ListIndex index = index_;
    lock.unlock();
    return index.engine();
}

void DnsState::replace_engine(Engine engine) {
    std::lock_guard building(replace_mutex_);
    ListIndex index = ListIndex::build(engine);
    {
        Engine released = std::move(engine);  // the sets go before the lock is taken
    }
    std::unique_lock lock(engine_mutex_);
    std::swap(index_, index);
    // The old index is released after the lock, outside the readers' way.
    lock.unlock();
}

void DnsState::replace_allowlist(std::span<const std::string> allowlist) {
    std::lock_guard building(replace_mutex_);
    const DomainSet set = allowlist_set(allowlist);
    std::shared_lock reading(engine_mutex_);
    const ListIndex current = index_;
    reading.unlock();
    ListIndex index = current.with_allowlist(set);
    std::unique_lock lock(engine_mutex_);
    std::swap(index_, index);
    lock.unlock();
}

Policy DnsState::policy() const {
    std::shared_lock lock(policy_mutex_);
    return policy_;
}

void DnsState::replace_policy(Policy policy) {
    std::unique_lock lock(policy_mutex_);
    std::swap(policy_, policy);
    lock.unlock();
}

void DnsState::record_block(std::string_view domain, Category category, std::uint8_t level) {
    if (category == Category::anuncios) return;
    if (!reports_.claim(domain, clock_.monotonic())) return;
    if (events_)
        events_(event_new(kEventBlocked, std::string(category_name(category)), std::string(domain),
                          level, clock_));
}

std::optional<ForwardSlot> DnsState::take_forward_slot(bool raw) {
    auto& count = raw ? forwarding_raw_ : forwarding_;
    const std::size_t limit = raw ? limits_.raw : limits_.queries;
    if (count.fetch_add(1, std::memory_order_relaxed) >= limit) {
        count.fetch_sub(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    return ForwardSlot(count);
}

std::optional<SafeSearchEntry> DnsState::cached_target(std::string_view target) const {
    std::lock_guard lock(cache_mutex_);
    const auto it = cache_.find(target);
    if (it == cache_.end()) return std::nullopt;
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic() - it->second.fetched);
    if (age >= kCacheAge) return std::nullopt;
    return it->second;
}

void DnsState::store_target(std::string_view target, SafeSearchEntry entry) {
    std::lock_guard lock(cache_mutex_);
    cache_.insert_or_assign(std::string(target), std::move(entry));
}

std::shared_ptr<DnsState> dns_state_new(Engine engine, Policy policy,
                                        std::shared_ptr<Upstream> upstream, EventSender events,
                                        const Clock& clock, ForwardLimits limits) {
    return std::make_shared<DnsState>(std::move(engine), std::move(policy), std::move(upstream),
                                      std::move(events), clock, limits);
}

}  // namespace ks
