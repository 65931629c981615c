#include "proxy/handle_query.h"

#include <limits>
#include <random>
#include <string_view>

#include "level/effective_level.h"
#include "lists/domain.h"
#include "proxy/safe_search.h"

namespace ks {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kSafeSearchTtl = 300;

struct Decision {
    enum class Kind { forward, block, rewrite } kind = Kind::forward;
    Category category = Category::explicito;
    std::string_view target;
};

Decision decide(const Engine& engine, const std::string& name, std::uint8_t level, bool block_ads) {
    if (auto target = safe_search_target(name)) return {Decision::Kind::rewrite, {}, *target};
    auto in = [&](Category c) { return list_contains_domain(engine.category(c), name); };
    if (list_contains_domain(engine.allowlist, name) || in(Category::permitidos)) return {};
    auto block = [](Category c) { return Decision{Decision::Kind::block, c, {}}; };
    if (in(Category::explicito)) return block(Category::explicito);
    if (in(Category::evasion)) return block(Category::evasion);
    if (level >= 2 && in(Category::sugerente)) return block(Category::sugerente);
    if (level >= 3 && in(Category::detonantes)) return block(Category::detonantes);
    if (block_ads && in(Category::anuncios)) return block(Category::anuncios);
    return {};
}

// The local weekday, hour and minute of now. Converting to local time reads the zone file's
// status on every call, which would cost more than the rest of a blocked answer; zone offsets
// change only on whole minutes, so one conversion per thread and wall-clock minute is exact.
LocalTime local_minute(std::chrono::system_clock::time_point now) {
    struct Memo {
        std::int64_t minute = std::numeric_limits<std::int64_t>::min();
        LocalTime local;
    };
    thread_local Memo memo;
    const auto minute = std::chrono::floor<std::chrono::minutes>(now).time_since_epoch().count();
    if (minute != memo.minute) {
        memo.local = local_time_of(now);
        memo.minute = minute;
    }
    return memo.local;
}

// The filter's own look-ups are answered once and then served to every client from the
// cache, so their IDs must not be guessable by someone racing the UDP fallback.
std::uint16_t random_query_id() {
    std::random_device rd;
    return static_cast<std::uint16_t>(rd());
}

asio::awaitable<std::optional<SafeSearchEntry>> resolve_target(DnsState& state,
                                                               std::string_view target) {
    auto v4_reply =
        co_await state.upstream().resolve(dns_build_query(random_query_id(), target, kTypeA));
    if (!v4_reply) co_return std::nullopt;
    auto v6_reply =
        co_await state.upstream().resolve(dns_build_query(random_query_id(), target, kTypeAaaa));
    SafeSearchEntry entry;
    entry.v4 = dns_parse_answers(*v4_reply).v4;
    if (v6_reply) entry.v6 = dns_parse_answers(*v6_reply).v6;
    if (entry.v4.empty()) co_return std::nullopt;  // misses are not remembered
    entry.fetched = state.clock().monotonic();
    state.store_target(target, entry);
    co_return entry;
}

// The safe-search answer from a fresh cache entry; nullopt when the query goes upstream.
std::optional<Bytes> cached_safe_search_answer(const DnsQuery& query,
                                               const std::optional<SafeSearchEntry>& entry) {
    if (query.qtype == kTypeHttps) return dns_blocked_response(query);
    if (entry && query.qtype == kTypeA) {
        Bytes out =
            dns_response_header(query, kRcodeNoError, static_cast<std::uint16_t>(entry->v4.size()));
        for (const auto& a : entry->v4)
            dns_write_rr(out, kTypeA, kSafeSearchTtl, a);
        return out;
    }
    if (entry && query.qtype == kTypeAaaa) {
        Bytes out =
            dns_response_header(query, kRcodeNoError, static_cast<std::uint16_t>(entry->v6.size()));
        for (const auto& a : entry->v6)
            dns_write_rr(out, kTypeAaaa, kSafeSearchTtl, a);
        return out;
    }
    return std::nullopt;
}

asio::awaitable<Bytes> safe_search_answer(std::shared_ptr<DnsState> state, const DnsQuery& query,
                                          std::string_view target, Bytes packet) {
    auto entry = state->cached_target(target);
    // Every qtype refreshes the cache, so the target is resolved before the type is looked at.
    if (!entry) entry = co_await resolve_target(*state, target);
    if (auto out = cached_safe_search_answer(query, entry)) co_return std::move(*out);
    co_return co_await forward_query(std::move(state), query, std::move(packet));
}

// What the filter makes of a parsed query under the policy and lists in force.
Decision decide_query(DnsState& state, const DnsQuery& query, std::uint8_t& level) {
    const LocalTime now = local_minute(state.clock().now());
    level = 1;
    bool block_ads = true;
    state.read_policy([&](const Policy& p) {
        level = effective_level(p, now);
        block_ads = p.block_ads;
    });
    // A name that does not normalise is forwarded: no safe search and no list applies.
    const auto name = normalize_domain(query.name);
    if (!name) return {};
    return state.read_engine(
        [&](const Engine& engine) { return decide(engine, *name, level, block_ads); });
}

}  // namespace

asio::awaitable<Bytes> forward_query(std::shared_ptr<DnsState> state, const DnsQuery& query,
                                     Bytes packet) {
    auto reply = co_await state->upstream().resolve(std::move(packet));
    if (reply) co_return std::move(*reply);
    co_return dns_servfail(query);
}

std::optional<Bytes> answer_locally(DnsState& state, ByteSpan packet) {
    const auto query = parse_query(packet);
    if (!query) return std::nullopt;
    std::uint8_t level = 1;
    const Decision decision = decide_query(state, *query, level);
    switch (decision.kind) {
        case Decision::Kind::block:
            state.record_block(query->name, decision.category, level);
            return dns_blocked_response(*query);
        case Decision::Kind::rewrite: {
            // Without a fresh entry the target must be resolved first, whatever the type.
            const auto entry = state.cached_target(decision.target);
            if (!entry) return std::nullopt;
            return cached_safe_search_answer(*query, entry);
        }
        case Decision::Kind::forward:
            break;
    }
    return std::nullopt;
}

asio::awaitable<Result<Bytes>> handle_query(std::shared_ptr<DnsState> state, Bytes packet) {
    const auto query = parse_query(packet);
    if (!query) co_return co_await state->upstream().resolve(std::move(packet));

    std::uint8_t level = 1;
    const Decision decision = decide_query(*state, *query, level);
    switch (decision.kind) {
        case Decision::Kind::block:
            state->record_block(query->name, decision.category, level);
            co_return dns_blocked_response(*query);
        case Decision::Kind::rewrite:
            co_return co_await safe_search_answer(std::move(state), *query, decision.target,
                                                  std::move(packet));
        case Decision::Kind::forward:
            break;
    }
    co_return co_await forward_query(std::move(state), *query, std::move(packet));
}

}  // namespace ks
