/*
 * Tests the DNS-over-HTTPS upstream made by build_doh_client against a local fake HTTPS server and
 * a fake UDP resolver. The fixture runs an io_context on two threads and points the client at the
 * fake server's loopback port, or at an address a test gives. Each query is spawned as a coroutine
 * that resolves a future. Tests read both fakes' logs to see which transport answered. Cases cover
 * the status range taken as success, falling back to UDP on errors, timeouts and oversize bodies,
 * matching UDP replies, sharing one HTTP/2 connection, and the DohHealth pause and retry schedule.
 */
#include "upstream/doh_resolver.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "fakes/service/fake_https_server.h"
#include "fakes/service/fake_udp_resolver.h"

namespace ks {
namespace {

using test::FakeHttpsServer;
using test::FakeReply;
using test::FakeUdpResolver;
using test::LoggedRequest;
using Mode = FakeUdpResolver::Mode;

// The name the test CA certifies and that the client is given as doh_host; connections go to the
// pinned doh_addresses instead.
constexpr const char* kDohHost = "doh.fake.invalid";

// Every fake reply carries the DNS message content type. hang = true makes the fake server hold
// the request unanswered, which is how the timeout case is produced.
FakeReply doh_reply(int status, std::string body, bool hang = false) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.hang = hang;
    r.headers = {{"content-type", "application/dns-message"}};
    return r;
}

class DohResolverTest : public ::testing::Test {
  protected:
    // work_ is built before this body runs, so ioc_.run() on both threads keeps waiting instead of
    // returning while no work is queued yet.
    DohResolverTest() {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { ioc_.run(); });
    }
    // Dropping the guard lets run() return once idle, and the resolver is released while the
    // threads still serve the context. The threads must be joined here, before ioc_ and the fakes
    // they use are destroyed.
    ~DohResolverTest() override {
        work_.reset();
        resolver_.reset();
        ioc_.stop();
        for (auto& t : threads_)
            t.join();
    }

    // An empty argument pins the client to the fixture's fake server. The short timeouts (400 ms
    // HTTPS, 300 ms UDP) keep the hang and silent cases quick. A failed ASSERT_TRUE only returns
    // from build, but the failure is still recorded.
    void build(std::string doh_address = {}) {
        UpstreamEndpoints e;
        e.doh_host = kDohHost;
        e.doh_addresses = {doh_address.empty() ? "127.0.0.1:" + std::to_string(doh_.port())
                                               : doh_address};
        e.udp_server = udp_.address();
        e.doh_timeout = std::chrono::milliseconds(400);
        e.udp_timeout = std::chrono::milliseconds(300);
        e.ca_file = ca_.ca_file();
        auto built = build_doh_client(ioc_.get_executor(), e);
        ASSERT_TRUE(built) << built.error().full();
        resolver_ = *built;
    }

    // co_spawn needs a default-constructible result.
    using Reply = std::future<std::optional<Result<Bytes>>>;

    Reply start(const Bytes& message) {
        // message is captured by value because the coroutine may run on a pool thread after start
        // has returned and the caller's Bytes is gone.
        auto task = [this, message]() -> boost::asio::awaitable<std::optional<Result<Bytes>>> {
            co_return co_await resolve_upstream(*resolver_, message);
        };
        return boost::asio::co_spawn(ioc_, task, boost::asio::use_future);
    }

    // Blocks the test thread, not a loop thread, so the two io_context threads keep running the
    // query.
    Result<Bytes> resolve(const Bytes& message) { return std::move(*start(message).get()); }

    // Queries for example.com with IDs 0 to n - 1, all in flight at once.
    std::vector<Reply> resolve_at_once(int n) {
        std::vector<Reply> replies;
        for (int i = 0; i < n; ++i)
            replies.push_back(
                start(dns_build_query(static_cast<std::uint16_t>(i), "example.com", kTypeA)));
        return replies;
    }

    // One CA for every fake server in these tests, so the client built with ca_file trusts each of
    // them.
    test::TestCa ca_{{kDohHost}};
    // The default handler answers with the request body behind "doh:", so a test can see that the
    // body came back unchanged.
    FakeHttpsServer doh_{ca_,
                         [](const LoggedRequest& r) { return doh_reply(200, "doh:" + r.body); }};
    FakeUdpResolver udp_;
    boost::asio::io_context ioc_;
    // Kept in an optional only so the destructor can release it and let run() return.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        ioc_.get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<Upstream> resolver_;
};

// ID 0x4242 puts 0x42 in both ID bytes, which the UDP test checks in the reply's first two bytes.
const Bytes kQuery = dns_build_query(0x4242, "example.com", kTypeA);

TEST_F(DohResolverTest, PostsTheMessageUnchangedAndReturnsTheBodyUnchanged) {
    build();
    const auto reply = resolve(kQuery);
    ASSERT_TRUE(reply) << reply.error().full();
    const std::string body(kQuery.begin(), kQuery.end());
    EXPECT_EQ(std::string(reply->begin(), reply->end()), "doh:" + body);

    const auto log = doh_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/dns-query");
    EXPECT_EQ(log[0].body, body);
    std::vector<std::string> media;
    // media collects the two headers in the order sent, so the expectation also fixes that
    // content-type comes before accept.
    for (const auto& [k, v] : log[0].headers)
        if (k == "content-type" || k == "accept") media.push_back(k + ": " + v);
    EXPECT_EQ(media, (std::vector<std::string>{"content-type: application/dns-message",
                                               "accept: application/dns-message"}));
    // A successful HTTPS answer must not also send anything over UDP.
    EXPECT_TRUE(udp_.packets().empty());
}

TEST_F(DohResolverTest, AnyFailureOverHttpsFallsBackToUdp) {
    struct Case {
        const char* name;
        FakeReply reply;
        bool fallback;
    } cases[] = {
        {"204 counts as success", doh_reply(204, ""), false},
        {"299 counts as success", doh_reply(299, "x"), false},
        {"400", doh_reply(400, "no"), true},
        {"503", doh_reply(503, "no"), true},
        {"body of 65535 bytes", doh_reply(200, std::string(65535, 'b')), false},
        // From here on HTTPS counts as unreachable for a pause: these cases fall back anyway.
        {"no answer within the limit", doh_reply(200, "", true), true},
        {"body over 65535 bytes", doh_reply(200, std::string(65536, 'b')), true},
    };
    build();
    // The cases share one client and run in order, so a later case sees any health state an
    // earlier one left behind.
    for (const auto& c : cases) {
        doh_.set_handler([&](const LoggedRequest&) { return c.reply; });
        // Fallback is seen as growth of the UDP log during this one query.
        const std::size_t udp_before = udp_.packets().size();
        const auto reply = resolve(kQuery);
        ASSERT_TRUE(reply) << c.name << ": " << reply.error().full();
        const bool went_udp = udp_.packets().size() > udp_before;
        EXPECT_EQ(went_udp, c.fallback) << c.name;
        if (c.fallback) {
            EXPECT_EQ(udp_.packets().back(), kQuery) << c.name;
            // In the third byte, 0x80 is the DNS QR flag, which the fake resolver sets in its
            // echo. An HTTPS body could not have set it.
            EXPECT_EQ((*reply)[2] & 0x80, 0x80) << c.name;  // the fake resolver's echo
        } else {
            EXPECT_EQ(std::string(reply->begin(), reply->end()), c.reply.body) << c.name;
        }
    }
}

TEST_F(DohResolverTest, UdpFallbackTakesOnlyTheResolversMatchingReply) {
    struct Case {
        const char* name;
        Mode mode;
        bool follow;
        std::size_t reply_size;  // 0: the echo
        bool ok;
    } cases[] = {
        {"answer", Mode::answer, true, 0, true},
        {"wrong ID, then the right reply", Mode::wrong_id, true, 0, true},
        {"wrong ID only", Mode::wrong_id, false, 0, false},
        {"another address, then the resolver", Mode::other_address, true, 0, true},
        {"another address only", Mode::other_address, false, 0, false},
        {"silent", Mode::silent, true, 0, false},
        {"reply of 4096 bytes", Mode::answer, true, 4096, true},
        {"reply cut by the buffer", Mode::answer, true, 4097, false},
    };
    // Every HTTPS attempt fails with 503, so each case here is decided by UDP alone.
    doh_.set_handler([](const LoggedRequest&) { return doh_reply(503, ""); });
    build();
    for (const auto& c : cases) {
        udp_.set_mode(c.mode, c.follow);
        // The reply is the query with QR set, so its ID stays 0x42 0x42. A nonzero reply_size pads
        // it with zeros: 4096 bytes is accepted, while 4097 is not.
        udp_.set_reply([&](const Bytes& q) {
            Bytes r = q;
            r[2] |= 0x80;
            if (c.reply_size) r.resize(c.reply_size, 0);
            return r;
        });
        const auto reply = resolve(kQuery);
        // The wrong-ID, other-address and silent cases fail only when nothing valid follows, after
        // the 300 ms UDP limit.
        EXPECT_EQ(reply.ok(), c.ok) << c.name;
        if (reply.ok()) {
            EXPECT_EQ((*reply)[0], 0x42) << c.name;
            EXPECT_EQ((*reply)[1], 0x42) << c.name;
        }
    }
}

TEST_F(DohResolverTest, UnreachableHttpsUsesUdpAndBothDeadFails) {
    // A port where nothing listens: bind, note it, close.
    boost::asio::io_context scratch;
    // Binding to port 0 gets a free port from the system; once closed, connects to it are refused
    // and HTTPS fails at once.
    boost::asio::ip::tcp::acceptor closed(scratch, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = closed.local_endpoint().port();
    closed.close();
    build("127.0.0.1:" + std::to_string(port));
    const auto via_udp = resolve(kQuery);
    ASSERT_TRUE(via_udp);
    EXPECT_EQ(udp_.packets().back(), kQuery);

    // With UDP silent as well, the query has no transport left and must return an error.
    udp_.set_mode(Mode::silent);
    EXPECT_FALSE(resolve(kQuery));
}

TEST_F(DohResolverTest, ConcurrentQueriesShareOneHttp2Connection) {
    FakeHttpsServer h2(
        ca_, [](const LoggedRequest& r) { return doh_reply(200, "h2:" + r.body); }, 2, true);
    // The first query must succeed before the burst, so that HTTPS is known to answer.
    build("127.0.0.1:" + std::to_string(h2.port()));
    // Queries wait to share a connection once HTTPS is known to answer.
    ASSERT_TRUE(resolve(kQuery));
    constexpr int kInFlight = 50;
    auto replies = resolve_at_once(kInFlight);
    for (int i = 0; i < kInFlight; ++i) {
        auto reply = replies[static_cast<std::size_t>(i)].get();
        ASSERT_TRUE(*reply);
        // Each reply must carry its own query back, proving the 50 streams were not crossed on the
        // shared connection.
        const Bytes q = dns_build_query(static_cast<std::uint16_t>(i), "example.com", kTypeA);
        EXPECT_EQ(std::string((*reply)->begin(), (*reply)->end()),
                  "h2:" + std::string(q.begin(), q.end()));
    }
    std::set<std::size_t> connections;
    for (const auto& r : h2.requests())
        connections.insert(r.connection);
    // Every request, the warm-up included, must report connection 1.
    EXPECT_EQ(connections, std::set<std::size_t>{1});
    EXPECT_TRUE(udp_.packets().empty());
}

// HTTPS that cannot be reached (here: a listener that drops every connection, as a captive
// portal or a blocking network does) must not make queries queue behind failing connects:
// after the first failure a burst is answered over UDP without trying HTTPS again.
TEST_F(DohResolverTest, UnreachableHttpsDoesNotSerialiseABurst) {
    boost::asio::io_context scratch;
    boost::asio::ip::tcp::acceptor dropper(scratch,
                                           {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::atomic<int> attempts = 0;
    // Accepts one connection, counts it, closes it at once and then re-arms, so every connect
    // attempt reaches the listener and is dropped.
    std::function<void()> accept_one = [&] {
        dropper.async_accept([&](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
            if (ec) return;
            ++attempts;
            s.close();
            accept_one();
        });
    };
    accept_one();
    std::thread dropping([&] { scratch.run(); });
    build("127.0.0.1:" + std::to_string(dropper.local_endpoint().port()));
    // The first query finds HTTPS unreachable and falls back.
    ASSERT_TRUE(resolve(kQuery));
    // first counts the connects made by the initial query, retries included, so that only the
    // burst's own attempts are compared below.
    const int first = attempts.load();
    EXPECT_GE(first, 1);
    constexpr int kBurst = 300;
    auto replies = resolve_at_once(kBurst);
    int answered = 0;
    for (auto& r : replies)
        answered += (*r.get()).ok() ? 1 : 0;
    EXPECT_EQ(answered, kBurst);
    // During the pause the burst goes straight to UDP; at most one retry of HTTPS (should the
    // pause run out meanwhile) reaches the listener.
    EXPECT_LE(attempts.load() - first, 2);
    // The accept handler refers to locals of this test, so the loop must stop and its thread be
    // joined before they go out of scope.
    scratch.stop();
    dropping.join();
}

TEST(DohHealth, PausesAfterAFailureAndRetriesOneAtATime) {
    using A = DohHealth::Attempt;
    using namespace std::chrono_literals;
    const DohHealth::Clock::time_point t0{};
    // next() changes state: it gives out a retry once, and later calls get udp_only until that
    // retry is reported.
    DohHealth h;
    // A new DohHealth with no failure yet sends queries over HTTPS.
    EXPECT_EQ(h.next(t0), A::https);
    h.failed(A::https, t0);
    // The second failure is at 10 ms, but the pause is still counted from t0.
    h.failed(A::https, t0 + 10ms);  // another query of the same burst: no longer pause
    struct Step {
        std::chrono::milliseconds at;
        A expected;
    } steps[] = {
        {0ms, A::udp_only}, {999ms, A::udp_only}, {1000ms, A::retry}, {1001ms, A::udp_only}};
    for (const auto& s : steps)
        EXPECT_EQ(h.next(t0 + s.at), s.expected) << s.at.count();
    // The pause grows from 1 s to 2 s, counted from 1000 ms, so the next retry is due at 3000 ms.
    h.failed(A::retry, t0 + 1000ms);  // the pause doubles: 2 s from the failed retry
    EXPECT_EQ(h.next(t0 + 2999ms), A::udp_only);
    EXPECT_EQ(h.next(t0 + 3000ms), A::retry);
    for (int i = 0; i < 10; ++i)
        h.failed(A::retry, t0 + 3000ms);  // capped at 30 s
    EXPECT_EQ(h.next(t0 + 3000ms + 29999ms), A::udp_only);
    EXPECT_EQ(h.next(t0 + 3000ms + 30000ms), A::retry);
    h.succeeded();
    // After a success every query uses HTTPS again, with no retry step in between.
    EXPECT_EQ(h.next(t0 + 3000ms + 30001ms), A::https);
    EXPECT_EQ(h.next(t0 + 3000ms + 30001ms), A::https);
}

TEST(DohResolverBuild, BadEndpointsFailTheBuild) {
    boost::asio::io_context ioc;
    UpstreamEndpoints bad_udp;
    // The builder must refuse a udp_server string in this form.
    bad_udp.udp_server = "1.1.1.3";
    EXPECT_FALSE(build_doh_client(ioc.get_executor(), bad_udp));
    UpstreamEndpoints bad_pin;
    // A pinned DoH address whose host part is not numeric must also fail the build.
    bad_pin.doh_addresses = {"one.one.one.three:443"};
    EXPECT_FALSE(build_doh_client(ioc.get_executor(), bad_pin));
    // The builder called without endpoints succeeds.
    EXPECT_TRUE(build_doh_client(ioc.get_executor()));
}

}  // namespace
}  // namespace ks
