/*
 * Tests the DNS query handler end to end with a fake upstream and a fake clock. Each test builds a
 * DnsState from a small engine of hashed domain sets and a Policy, runs handle_query as a
 * coroutine on an io_context, and checks the reply, the messages sent upstream and the events
 * reported. The cases cover category decisions by level, ads and schedules, forwarding of unusable
 * or unparsable names, and the once-a-minute report rule. They also cover safe-search rewriting
 * with its 300-second cache, and answer_locally, the synchronous path whose answers must match the
 * full path.
 */
#include "proxy/handle_query.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "fakes/service/fake_clock.h"
#include "fakes/service/fake_upstream.h"
#include "lists/domain.h"
#include "proxy/safe_search.h"

namespace ks {
namespace {

using namespace std::chrono_literals;

Bytes query(std::uint16_t id, const std::string& name, std::uint16_t qtype) {
    return dns_build_query(id, name, qtype);
}

// The sets hold only domain_hash values, so a query matches through the hash of its own name or of
// a parent; deep.sub.x.test is blocked through x.test.
DomainSet set_of(std::initializer_list<const char*> names) {
    std::vector<std::uint64_t> hashes;
    for (const char* n : names)
        hashes.push_back(domain_hash(n));
    return DomainSet::from_hashes(std::move(hashes));
}

// allowed.test and kept.test also sit in explicito, so the decision table can show that the
// allowlist and the permitidos category win over it.
Engine test_engine() {
    Engine e;
    e.categories[static_cast<std::size_t>(Category::explicito)] =
        set_of({"x.test", "allowed.test", "kept.test"});
    e.categories[static_cast<std::size_t>(Category::evasion)] = set_of({"ev.test"});
    e.categories[static_cast<std::size_t>(Category::sugerente)] = set_of({"su.test"});
    e.categories[static_cast<std::size_t>(Category::detonantes)] = set_of({"de.test"});
    e.categories[static_cast<std::size_t>(Category::anuncios)] = set_of({"ad.test"});
    e.categories[static_cast<std::size_t>(Category::permitidos)] = set_of({"kept.test"});
    e.allowlist = set_of({"allowed.test"});
    return e;
}

// Every window of the week, so the level is 3 whatever the local time.
std::vector<Schedule> always() {
    // Two half-day windows on all seven days cover every hour, so a schedule always applies
    // whatever the fake clock's local time is.
    return {{{0, 1, 2, 3, 4, 5, 6}, "00:00", "12:00"}, {{0, 1, 2, 3, 4, 5, 6}, "12:00", "00:00"}};
}

// An upstream that answers the safe hosts with fixed addresses and echoes everything else.
Result<Bytes> resolver_script(const Bytes& m, const std::map<std::string, int>& v4_count,
                              bool with_v6) {
    const auto q = parse_query(m);
    // A message that doesn't parse gets the single byte 0xEE, which lets tests see that a raw
    // packet went upstream unchanged.
    if (!q) return Bytes{0xEE};
    const auto it = v4_count.find(q->name);
    if (it == v4_count.end()) {
        Bytes echo = m;
        // Setting the top bit of byte 2 (QR) turns the question into a reply that is otherwise
        // identical.
        echo[2] |= 0x80;
        return echo;
    }
    const bool v4 = q->qtype == kTypeA;
    // For a scripted host, A gets v4_count addresses and AAAA gets one address only with with_v6.
    // A CNAME pointing back at the question name (C0 0C) comes first, so the answer count is count
    // + 1 and the handler must skip records that are not addresses.
    const int count = v4 ? it->second : (with_v6 ? 1 : 0);
    Bytes out = dns_response_header(*q, 0, static_cast<std::uint16_t>(count + 1));
    dns_write_rr(out, 5, 60, Bytes{0xC0, 0x0C});  // a CNAME first, as real resolvers send
    for (int i = 0; i < count; ++i) {
        if (v4) {
            // Addresses differ only in the last octet, 120 + i, so two answers end in 120 and 121.
            dns_write_rr(out, kTypeA, 60, Bytes{216, 239, 38, static_cast<std::uint8_t>(120 + i)});
        } else {
            Bytes a(16, 0);
            a[0] = 0x20;
            a[15] = 0x78;
            dns_write_rr(out, kTypeAaaa, 60, a);
        }
    }
    return out;
}

class HandleQueryTest : public ::testing::Test {
  protected:
    // Rebuilds the state for each case, while the upstream, clock and event list stay shared
    // across cases.
    void make_state(Policy policy) {
        state_ = dns_state_new(
            test_engine(), std::move(policy), upstream_,
            [this](Event e) { events_.push_back(std::move(e)); }, clock_);
    }

    // run() returns only when the spawned coroutine and all other work are done, so out is set by
    // then. restart() is needed because an io_context that has run out of work won't run again
    // until it is restarted.
    Result<Bytes> run(Bytes packet) {
        std::optional<Result<Bytes>> out;
        boost::asio::co_spawn(
            ioc_,
            [&]() -> boost::asio::awaitable<void> {
                out = co_await handle_query(state_, std::move(packet));
            },
            boost::asio::detached);
        ioc_.run();
        ioc_.restart();
        return std::move(*out);
    }

    test::FakeClock clock_;
    std::shared_ptr<test::FakeUpstream> upstream_ = std::make_shared<test::FakeUpstream>(
        [](const Bytes& m) { return resolver_script(m, {}, false); });
    std::shared_ptr<DnsState> state_;
    std::vector<Event> events_;
    boost::asio::io_context ioc_;
};

bool is_blocked_answer(const Bytes& reply, const Bytes& packet) {
    const auto q = parse_query(packet);
    // A blocked answer must equal, byte for byte, what dns_blocked_response builds for the parsed
    // question.
    return reply == dns_blocked_response(*q);
}

// Blocked rows must get the blocked answer and send nothing upstream, while forwarded rows send
// the client's exact packet once. Explicito and evasion block from level 1, sugerente from 2 and
// detonantes from 3. Ads block only with block_ads and are never reported. A reported event
// carries the level in effect, which is 3 when a schedule window applies.
TEST_F(HandleQueryTest, DecisionTable) {
    struct Case {
        const char* name;
        std::uint8_t level;
        bool block_ads;
        bool schedule;
        std::optional<std::string> category;  // nullopt: forwarded
        bool reported;
    } cases[] = {
        {"allowed.test", 1, true, false, std::nullopt, false},  // allowlist beats explicito
        {"kept.test", 3, true, false, std::nullopt, false},     // permitidos beats explicito
        {"x.test", 1, false, false, "explicito", true},
        {"deep.sub.x.test", 1, false, false, "explicito", true},
        {"ev.test", 1, false, false, "evasion", true},
        {"su.test", 1, false, false, std::nullopt, false},
        {"su.test", 2, false, false, "sugerente", true},
        {"su.test", 3, false, false, "sugerente", true},
        {"de.test", 2, false, false, std::nullopt, false},
        {"de.test", 3, false, false, "detonantes", true},
        {"de.test", 1, false, true, "detonantes", true},  // level 3 from a risk window
        {"ad.test", 1, false, false, std::nullopt, false},
        {"ad.test", 1, true, false, "anuncios", false},  // ads are never reported
        {"test", 3, true, false, std::nullopt, false},   // the last label alone never matches
        {"other.test", 3, true, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        Policy p;
        p.level = c.level;
        p.block_ads = c.block_ads;
        // always() raises the effective level to 3, so de.test blocks at level 1.
        if (c.schedule) p.schedules = always();
        make_state(p);
        events_.clear();
        upstream_->clear();
        const Bytes packet = query(0x1234, c.name, kTypeA);
        const auto reply = run(packet);
        ASSERT_TRUE(reply) << c.name;
        const std::string label = std::string(c.name) + " level " + std::to_string(c.level);
        if (c.category) {
            EXPECT_TRUE(is_blocked_answer(*reply, packet)) << label;
            EXPECT_TRUE(upstream_->messages().empty()) << label;
        } else {
            ASSERT_EQ(upstream_->messages().size(), 1u) << label;
            EXPECT_EQ(upstream_->messages()[0], packet) << label;
        }
        ASSERT_EQ(events_.size(), c.reported ? 1u : 0u) << label;
        if (c.reported) {
            EXPECT_EQ(events_[0].type, "blocked");
            EXPECT_EQ(events_[0].category, c.category);
            EXPECT_EQ(events_[0].domain, std::string(c.name));
            EXPECT_EQ(events_[0].level, c.schedule ? 3 : c.level) << label;
        }
    }
}

// Names the handler can't use are forwarded unchanged and never reported: a single label,
// non-ASCII bytes, and a space inside a label, even one under the listed x.test.
TEST_F(HandleQueryTest, UnusableNamesAreAlwaysForwarded) {
    make_state({});
    Bytes spaced = query(1, "x.test", kTypeA);
    // In the wire form, byte 12 is the first label's length and byte 13 its first character, so
    // this overwrites the "x".
    spaced[13] = ' ';  // "x" becomes " " inside the first label
    Bytes spaced2 = query(1, "ab.x.test", kTypeA);
    spaced2[14] = ' ';  // "a b" inside a label of a listed parent
    const Bytes packets[] = {query(1, "localhost", kTypeA), query(1, "\xC3\xB1.x.test", kTypeA),
                             spaced2, query(1, "www.google.com\xC3\xA9", kTypeA)};
    for (const auto& p : packets) {
        upstream_->clear();
        const auto reply = run(p);
        ASSERT_TRUE(reply);
        ASSERT_EQ(upstream_->messages().size(), 1u);
        EXPECT_EQ(upstream_->messages()[0], p);
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(HandleQueryTest, OtherTypesOfBlockedNames) {
    make_state({});
    // A mixed-case MX query for a blocked name gets the same blocked answer as any type, with a
    // zero answer count (byte 7 is its low byte). The event reports the domain lowercased.
    const Bytes mx = query(9, "X.Test", 15);
    const auto reply = run(mx);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, dns_blocked_response(*parse_query(mx)));
    EXPECT_EQ((*reply)[7], 0);  // NOERROR without records
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].domain, "x.test");
}

// The rule is per exact domain text and measured from the first report, so a.x.test is reported on
// its own. Reports through record_block share the same memory, and ad blocks stay unreported.
TEST_F(HandleQueryTest, BlockReportsAtMostOncePerMinutePerDomain) {
    make_state({});
    auto ask = [&](const char* name) { ASSERT_TRUE(run(query(1, name, kTypeA))); };
    ask("x.test");
    clock_.advance(59s);
    ask("x.test");
    ask("a.x.test");  // another domain text is reported on its own
    EXPECT_EQ(events_.size(), 2u);
    clock_.advance(1s);  // 60 s after the first report
    ask("x.test");
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[2].domain, "x.test");
    // The local API's reports share the same rule.
    record_block(*state_, "x.test", Category::explicito, 1);
    record_block(*state_, "ad.test", Category::anuncios, 1);
    EXPECT_EQ(events_.size(), 3u);
}

// Bing matches only the apex and www, and DuckDuckGo the apex and start. YouTube matches www, m,
// its two API hosts and www of the nocookie domain, but no apex. Google matches the apex or www
// with com, a two-letter country code, or com./co. plus one; other subdomains and look-alike names
// don't.
TEST(SafeSearch, TargetTable) {
    struct Case {
        const char* name;
        std::optional<std::string_view> target;
    } cases[] = {
        {"bing.com", kBingSafeHost},
        {"www.bing.com", kBingSafeHost},
        {"cn.bing.com", std::nullopt},
        {"duckduckgo.com", kDuckDuckGoSafeHost},
        {"start.duckduckgo.com", kDuckDuckGoSafeHost},
        {"www.youtube.com", kYouTubeSafeHost},
        {"m.youtube.com", kYouTubeSafeHost},
        {"youtube.com", std::nullopt},
        {"youtubei.googleapis.com", kYouTubeSafeHost},
        {"youtube.googleapis.com", kYouTubeSafeHost},
        {"www.youtube-nocookie.com", kYouTubeSafeHost},
        {"youtube-nocookie.com", std::nullopt},
        {"google.com", kGoogleSafeHost},
        {"www.google.com.mx", kGoogleSafeHost},
        {"google.co.uk", kGoogleSafeHost},
        {"google.es", kGoogleSafeHost},
        {"google.c", std::nullopt},
        {"google.info", std::nullopt},
        {"google.c0m", std::nullopt},
        {"google", std::nullopt},
        {"www.google", std::nullopt},
        {"mail.google.com", std::nullopt},
        {"images.google.com", std::nullopt},
        {"www.www.google.com", std::nullopt},
        {"googlex.com", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_search_target(c.name), c.target) << c.name;
}

class SafeSearchAnswerTest : public HandleQueryTest {
  protected:
    void SetUp() override {
        // The Google safe host has two IPv4 addresses, Bing's one and DuckDuckGo's none. dead_
        // makes every lookup fail, and with_v6_ controls the single AAAA record.
        upstream_->set_script([this](const Bytes& m) {
            if (dead_) return Result<Bytes>(fail("caído"));
            return resolver_script(m,
                                   {{std::string(kGoogleSafeHost), 2},
                                    {std::string(kBingSafeHost), 1},
                                    {std::string(kDuckDuckGoSafeHost), 0}},
                                   with_v6_);
        });
        make_state({});
    }
    std::size_t target_lookups(std::string_view target) const {
        std::size_t n = 0;
        for (const auto& m : upstream_->messages())
            if (auto q = parse_query(m); q && q->name == target) ++n;
        return n;
    }
    bool dead_ = false;
    bool with_v6_ = true;
};

// The reply answers the client's question as written, keeping "WWW" at bytes 13 to 15. It holds
// the safe host's two addresses with TTL 300 and drops the CNAME, while upstream sees only A and
// AAAA lookups of the safe host, never the client's packet.
TEST_F(SafeSearchAnswerTest, AnswersWithTheSafeHostKeepingTheClientsQuestion) {
    const Bytes packet = query(0xABCD, "WWW.Google.com", kTypeA);
    const auto reply = run(packet);
    ASSERT_TRUE(reply);
    const auto q = parse_query(packet);
    Bytes expected = dns_response_header(*q, 0, 2);
    dns_write_rr(expected, kTypeA, 300, Bytes{216, 239, 38, 120});
    dns_write_rr(expected, kTypeA, 300, Bytes{216, 239, 38, 121});
    EXPECT_EQ(*reply, expected);
    EXPECT_EQ(std::string(reply->begin() + 13, reply->begin() + 16), "WWW");
    // Resolved upstream as A then AAAA, with the filter's own IDs.
    const auto msgs = upstream_->messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(parse_query(msgs[0])->qtype, kTypeA);
    EXPECT_EQ(parse_query(msgs[1])->qtype, kTypeAaaa);
    EXPECT_EQ(parse_query(msgs[0])->name, kGoogleSafeHost);

    // Served from the entry the first query cached; google.es maps to the same safe host, so its
    // AAAA gives the one IPv6 address.
    const auto v6 = run(query(2, "google.es", kTypeAaaa));
    ASSERT_TRUE(v6);
    EXPECT_EQ(dns_parse_answers(*v6).v6.size(), 1u);
}

// A miss costs two lookups, A and AAAA. At 299 seconds the entry still serves, and at 300 seconds
// it has expired, so two more lookups follow.
TEST_F(SafeSearchAnswerTest, CacheServesFor299SecondsThenResolvesAgain) {
    ASSERT_TRUE(run(query(1, "google.com", kTypeA)));
    EXPECT_EQ(target_lookups(kGoogleSafeHost), 2u);
    clock_.advance(299s);
    ASSERT_TRUE(run(query(1, "www.google.com", kTypeA)));
    EXPECT_EQ(target_lookups(kGoogleSafeHost), 2u);
    clock_.advance(1s);
    ASSERT_TRUE(run(query(1, "google.com", kTypeA)));
    EXPECT_EQ(target_lookups(kGoogleSafeHost), 4u);
}

TEST_F(SafeSearchAnswerTest, TypesAndMissingAddresses) {
    // Type 65 gets NOERROR without records even with the upstream down.
    dead_ = true;
    const Bytes https = query(5, "bing.com", kTypeHttps);
    auto reply = run(https);
    ASSERT_TRUE(reply);
    // HTTPS (type 65) for a safe-search name is answered empty without any lookup, so a dead
    // upstream doesn't matter.
    EXPECT_EQ(*reply, dns_blocked_response(*parse_query(https)));
    // ...while A with no addresses to give falls back to forwarding, which fails: SERVFAIL.
    const Bytes a = query(6, "bing.com", kTypeA);
    reply = run(a);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, dns_servfail(*parse_query(a)));
    dead_ = false;

    // A target without IPv6: AAAA gets NOERROR without records.
    with_v6_ = false;
    const Bytes aaaa = query(7, "www.bing.com", kTypeAaaa);
    reply = run(aaaa);
    ASSERT_TRUE(reply);
    // The header has zero answers, because the cached target has no IPv6 address.
    EXPECT_EQ(*reply, dns_response_header(*parse_query(aaaa), 0, 0));

    // A target without IPv4 is never cached; the client's query is forwarded unchanged.
    upstream_->clear();
    const Bytes ddg = query(8, "duckduckgo.com", kTypeA);
    reply = run(ddg);
    ASSERT_TRUE(reply);
    EXPECT_EQ(upstream_->messages().back(), ddg);
    upstream_->clear();
    ASSERT_TRUE(run(ddg));
    // A target with no IPv4 is not cached: a repeat query again costs two lookups and forwards the
    // client's packet.
    EXPECT_EQ(target_lookups(kDuckDuckGoSafeHost), 2u);  // A and AAAA again: misses are not kept

    // MX resolves and caches the target, then forwards the client's query unchanged.
    upstream_->clear();
    const Bytes mx = query(9, "www.youtube.com", 15);
    reply = run(mx);
    ASSERT_TRUE(reply);
    EXPECT_EQ(target_lookups(kYouTubeSafeHost), 2u);
    EXPECT_EQ(upstream_->messages().back(), mx);
}

TEST_F(SafeSearchAnswerTest, OwnLookupsUseUnpredictableIds) {
    // Four fresh misses make eight look-ups; fixed IDs would repeat 1 and 2.
    for (const char* name : {"google.com", "bing.com", "www.youtube.com", "start.duckduckgo.com"})
        ASSERT_TRUE(run(query(1, name, kTypeA)));
    std::set<std::uint16_t> ids;
    for (const auto& m : upstream_->messages())
        if (auto q = parse_query(m); q && q->name.find("google.com") != std::string::npos)
            ids.insert(q->id);
    for (const auto& m : upstream_->messages())
        ids.insert(parse_query(m)->id);
    // Fixed lookup IDs would give only two distinct values across eight lookups, so more than two
    // shows they vary.
    EXPECT_GT(ids.size(), 2u);
}

// The listener's synchronous path answers exactly what the full path would, touches no
// upstream, and declines whatever needs one (an uncached safe host of any type included).
TEST_F(SafeSearchAnswerTest, LocalAnswersMatchTheFullPathAndNeverGoUpstream) {
    struct Case {
        Bytes packet;
        bool local;
    };
    // Too short to hold a question, so it can't be answered locally and must go upstream raw.
    const Bytes raw = {0x12, 0x34, 0x81, 0x80, 0, 1};
    const std::vector<Case> before_cache = {
        {query(1, "www.x.test", kTypeA), true},  {query(2, "x.test", 15), true},
        {query(3, "ad.test", kTypeAaaa), true},  {query(4, "www.google.com", kTypeHttps), false},
        {query(6, "other.test", kTypeA), false}, {raw, false},
    };
    const std::vector<Case> after_cache = {
        {query(7, "WWW.Google.com", kTypeA), true},
        {query(8, "www.google.com", kTypeAaaa), true},
        {query(9, "www.google.com", kTypeHttps), true},
        {query(10, "www.google.com", 15), false},
    };
    // before_cache runs first, while the safe host is uncached. Each full run fills the cache, so
    // in after_cache A, AAAA and HTTPS are answered locally, while MX is still forwarded.
    for (const auto* cases : {&before_cache, &after_cache}) {
        for (const auto& c : *cases) {
            upstream_->clear();
            const auto local = answer_locally(*state_, c.packet);
            EXPECT_TRUE(upstream_->messages().empty());
            ASSERT_EQ(local.has_value(), c.local)
                << parse_query(c.packet).value_or(DnsQuery{}).name;
            const auto full = run(c.packet);  // fills the safe-search cache on the way
            if (local) {
                EXPECT_EQ(*local, *full);
            }
        }
    }
    // The block was reported once, by whichever path saw it first.
    EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                            [](const Event& e) { return e.domain == "www.x.test"; }),
              1);
}

// A parsable query whose forwarding fails gets SERVFAIL for its question. An unparsable one has no
// question to answer, so the handler returns an error and sends no reply.
TEST_F(HandleQueryTest, DeadUpstream) {
    upstream_->set_script([](const Bytes&) { return Result<Bytes>(fail("caído")); });
    make_state({});
    const Bytes packet = query(0x1234, "other.test", kTypeA);
    const auto reply = run(packet);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, dns_servfail(*parse_query(packet)));
    EXPECT_FALSE(run(Bytes{1, 2, 3}));  // unparsable: no reply at all
}

TEST_F(HandleQueryTest, UnparsablePacketsGoUpstreamRaw) {
    make_state({});
    const Bytes raw = {0x12, 0x34, 0x81, 0x80, 0, 1};
    const auto reply = run(raw);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Bytes{0xEE});
    EXPECT_EQ(upstream_->messages().back(), raw);
}

// Each replace_ call takes effect from the next query. The replaced allowlist is normalized, so
// "X.Test." allows x.test, and an empty engine forwards everything.
TEST_F(HandleQueryTest, SwapsTakeEffectForTheNextQuery) {
    make_state({});
    ASSERT_TRUE(run(query(1, "su.test", kTypeA)));
    EXPECT_TRUE(events_.empty());
    Policy strict;
    strict.level = 2;
    state_->replace_policy(strict);
    ASSERT_TRUE(run(query(1, "su.test", kTypeA)));
    EXPECT_EQ(events_.size(), 1u);

    state_->replace_allowlist(std::vector<std::string>{"X.Test."});
    upstream_->clear();
    ASSERT_TRUE(run(query(1, "x.test", kTypeA)));
    EXPECT_EQ(upstream_->messages().size(), 1u);

    state_->replace_engine(Engine{});
    upstream_->clear();
    ASSERT_TRUE(run(query(1, "ev.test", kTypeA)));
    EXPECT_EQ(upstream_->messages().size(), 1u);
}

}  // namespace
}  // namespace ks
