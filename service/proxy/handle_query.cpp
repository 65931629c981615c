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

// The order of precedence over the bits of every set holding the name or a parent of it.
Decision decide(const ListIndex& lists, const std::string& name, std::uint8_t level,
                bool block_ads) {
    if (auto target = safe_search_target(name)) return {Decision::Kind::rewrite, {}, *target};
    const std::uint8_t bits = lists.lookup(name);
    if (bits == 0) return {};
    auto in = [&](Category c) { return (bits & ListIndex::bit(c)) != 0; };
    if ((bits & ListIndex::kAllowlistBit) || in(Category::permitidos)) return {};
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
    return state.read_lists(
        [&](const ListIndex& lists) { return decide(lists, *name, level, block_ads); });
}

}  // namespace

asio::awaitable<Bytes> forward_query(std::shared_ptr<DnsState> state, const DnsQuery& query,
                                     Bytes packet) {
    auto reply = co_await state->upstream().resolve(std::move(packet));
    if (reply) co_return std::move(*reply);
    co_return dns_servfail(query);
}

namespace {

// One message looked at once: parsed, normalised, decided, and answered when that needs no
// upstream (with the block report).
struct Looked {
    std::optional<DnsQuery> query;
    Decision decision;
    std::optional<Bytes> reply;
};

Looked look(DnsState& state, ByteSpan packet) {
    Looked out;
    out.query = parse_query(packet);
    if (!out.query) return out;
    std::uint8_t level = 1;
    out.decision = decide_query(state, *out.query, level);
    switch (out.decision.kind) {
        case Decision::Kind::block:
            state.record_block(out.query->name, out.decision.category, level);
            out.reply = dns_blocked_response(*out.query);
            break;
        case Decision::Kind::rewrite:
            // Without a fresh entry the target must be resolved first, whatever the type; with
            // one, a type that it does not answer is forwarded as it is.
            if (const auto entry = state.cached_target(out.decision.target)) {
                out.reply = cached_safe_search_answer(*out.query, entry);
                if (!out.reply) out.decision = {};
            }
            break;
        case Decision::Kind::forward:
            break;
    }
    return out;
}

}  // namespace

std::optional<Bytes> answer_locally(DnsState& state, ByteSpan packet) {
    return look(state, packet).reply;
}

QueryStep plan_query(const std::shared_ptr<DnsState>& state, ByteSpan packet) {
    Looked looked = look(*state, packet);
    QueryStep step;
    if (looked.reply) {
        step.reply = std::move(looked.reply);
        return step;
    }
    auto slot = state->take_forward_slot(!looked.query);
    if (!slot) {
        // Too many already wait on the upstream: SERVFAIL at once for a query, nothing for an
        // unparsable message.
        if (looked.query) step.reply = dns_servfail(*looked.query);
        return step;
    }
    const std::string_view target =
        looked.decision.kind == Decision::Kind::rewrite ? looked.decision.target : "";
    step.pending = PendingQuery{state, std::move(looked.query), target,
                                Bytes(packet.begin(), packet.end()), std::move(*slot)};
    return step;
}

asio::awaitable<Result<Bytes>> finish_query(PendingQuery pending) {
    auto& state = pending.state;
    if (!pending.query) co_return co_await state->upstream().resolve(std::move(pending.packet));
    if (!pending.target.empty())
        co_return co_await safe_search_answer(state, *pending.query, pending.target,
                                              std::move(pending.packet));
    co_return co_await forward_query(state, *pending.query, std::move(pending.packet));
}

asio::awaitable<Result<Bytes>> handle_query(std::shared_ptr<DnsState> state, Bytes packet) {
    QueryStep step = plan_query(state, packet);
    if (step.reply) co_return std::move(*step.reply);
    if (!step.pending) co_return fail("demasiadas consultas en espera");
    co_return co_await finish_query(std::move(*step.pending));
}

}  // namespace ks
