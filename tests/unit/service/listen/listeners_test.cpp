#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <set>
#include <sstream>
#include <thread>

#include "agent/run_agent.h"
#include "fakes/service/fake_clock.h"
#include "fakes/service/fake_https_server.h"
#include "fakes/service/fake_udp_resolver.h"
#include "listen/tcp_listener.h"
#include "listen/udp_listener.h"
#include "lists/domain.h"
#include "net/accept_retry.h"
#include "proxy/dns_state.h"
#include "upstream/doh_resolver.h"

namespace ks {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using test::FakeHttpsServer;
using test::FakeReply;
using test::FakeUdpResolver;
using test::LoggedRequest;

constexpr const char* kDohHost = "doh.fake.invalid";
constexpr auto kPatience = std::chrono::seconds(10);  // only ever reached when something broke

// A client on its own loop, so a missing answer ends the wait instead of hanging the test.
class Client {
  public:
    std::optional<Bytes> udp_exchange(const udp::endpoint& server, const Bytes& query) {
        udp::socket s(ioc_, udp::endpoint(server.protocol(), 0));
        s.send_to(asio::buffer(query), server);
        return receive(s);
    }
    std::optional<Bytes> receive(udp::socket& s) {
        std::array<std::uint8_t, 65536> buf;
        std::optional<Bytes> out;
        s.async_receive(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            if (!ec) out = Bytes(buf.begin(), buf.begin() + static_cast<long>(n));
        });
        run();
        return out;
    }
    // Reads exactly n bytes; nullopt at end of stream or error.
    std::optional<Bytes> read(tcp::socket& s, std::size_t n) {
        Bytes buf(n);
        std::optional<Bytes> out;
        asio::async_read(s, asio::buffer(buf), [&](boost::system::error_code ec, std::size_t) {
            if (!ec) out = buf;
        });
        run();
        return out;
    }
    std::optional<Bytes> tcp_message(tcp::socket& s) {
        auto len = read(s, 2);
        if (!len) return std::nullopt;
        return read(s, static_cast<std::size_t>(((*len)[0] << 8) | (*len)[1]));
    }
    asio::io_context& ioc() { return ioc_; }

  private:
    void run() {
        ioc_.restart();
        ioc_.run_for(kPatience);
    }
    asio::io_context ioc_;
};

Bytes framed(const Bytes& m) {
    Bytes out = {static_cast<std::uint8_t>(m.size() >> 8), static_cast<std::uint8_t>(m.size())};
    out.insert(out.end(), m.begin(), m.end());
    return out;
}

Engine blocking_engine() {
    Engine e;
    e.categories[static_cast<std::size_t>(Category::explicito)] =
        DomainSet::from_hashes({domain_hash("blocked.test")});
    return e;
}

// The full chain: listeners, query handling and the real resolver against local fakes.
class ListenerTest : public ::testing::Test {
  protected:
    ListenerTest() {
        doh_.set_handler([](const LoggedRequest& r) {
            const auto q = parse_query(Bytes(r.body.begin(), r.body.end()));
            FakeReply reply;
            if (q && (q->name == "nothing.test" || q->name == "slow.test")) {
                reply.status = 503;
                return reply;
            }
            reply.body = r.body;
            reply.body[2] = static_cast<char>(reply.body[2] | 0x80);  // "answered over HTTPS"
            reply.body += "doh";
            return reply;
        });
        build_state(std::chrono::milliseconds(200));
        for (int i = 0; i < 4; ++i)
            threads_.emplace_back([this] { ioc_.run(); });
    }
    ~ListenerTest() override {
        ioc_.stop();
        for (auto& t : threads_)
            t.join();
        state_.reset();
    }

    // The UDP fallback's wait decides how long a query the fake resolver ignores takes.
    void build_state(std::chrono::milliseconds udp_timeout, ForwardLimits limits = {}) {
        UpstreamEndpoints e;
        e.doh_host = kDohHost;
        e.doh_addresses = {"127.0.0.1:" + std::to_string(doh_.port())};
        e.udp_server = udp_.address();
        e.udp_timeout = udp_timeout;
        e.ca_file = ca_.ca_file();
        state_ = dns_state_new(
            blocking_engine(), Policy{}, *build_doh_client(ioc_.get_executor(), e), [](Event) {},
            clock_, limits);
    }

    udp::endpoint serve_udp(const std::string& address, DnsHandler handler = {}) {
        auto socket = bind_dns_udp(ioc_.get_executor(), address);
        EXPECT_TRUE(socket) << socket.error().full();
        asio::co_spawn(ioc_, serve_bound_udp(*socket, handler ? handler : state_handler(state_)),
                       asio::detached);
        return (*socket)->local_endpoint();
    }
    tcp::endpoint serve_tcp(DnsHandler handler = {}, TcpListenerOptions options = {}) {
        auto acceptor = bind_dns_tcp(ioc_.get_executor(), "127.0.0.1:0");
        EXPECT_TRUE(acceptor) << acceptor.error().full();
        auto endpoint = (*acceptor)->local_endpoint();
        asio::co_spawn(
            ioc_,
            [acceptor = *acceptor, handler = handler ? handler : state_handler(state_),
             options]() -> asio::awaitable<void> {
                (void)co_await serve_bound_tcp(acceptor, handler, options);
            },
            asio::detached);
        return endpoint;
    }

    test::TestCa ca_{{kDohHost}};
    FakeHttpsServer doh_{ca_, {}};
    FakeUdpResolver udp_;
    test::FakeClock clock_;
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
    std::shared_ptr<DnsState> state_;
    std::vector<std::thread> threads_;
    Client client_;
};

TEST_F(ListenerTest, UdpAnswersBlockedLocallyAndForwardsOverHttps) {
    const auto server = serve_udp("127.0.0.1:0");
    const Bytes blocked = dns_build_query(0x1111, "blocked.test", kTypeA);
    EXPECT_EQ(client_.udp_exchange(server, blocked), dns_blocked_response(*parse_query(blocked)));

    const Bytes other = dns_build_query(0x2222, "other.test", kTypeA);
    const auto reply = client_.udp_exchange(server, other);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(reply->end() - 3, reply->end()), "doh");
    EXPECT_EQ(doh_.requests().back().body, std::string(other.begin(), other.end()));

    // The upstream fails both ways: SERVFAIL.
    udp_.set_mode(FakeUdpResolver::Mode::silent);
    const Bytes nothing = dns_build_query(0x3333, "nothing.test", kTypeA);
    EXPECT_EQ(client_.udp_exchange(server, nothing), dns_servfail(*parse_query(nothing)));
}

TEST_F(ListenerTest, UdpOnIpv6Loopback) {
    const auto server = serve_udp("[::1]:0");
    const Bytes blocked = dns_build_query(7, "blocked.test", kTypeAaaa);
    EXPECT_EQ(client_.udp_exchange(server, blocked), dns_blocked_response(*parse_query(blocked)));
}

// Datagrams are read and answered in batches: a burst from several clients at once, blocked and
// forwarded names interleaved, gets every answer back to the client that asked, none twice.
TEST_F(ListenerTest, UdpBurstsFromSeveralClientsAreAnsweredEachToItsClient) {
    const auto server = serve_udp("127.0.0.1:0");
    constexpr int kClients = 4, kEach = 30;
    std::vector<udp::socket> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back(client_.ioc(), udp::endpoint(udp::v4(), 0));
    auto id_of = [](int c, int i) { return static_cast<std::uint16_t>(c * 1000 + i); };
    for (int i = 0; i < kEach; ++i)
        for (int c = 0; c < kClients; ++c) {
            const std::string name = i % 2 ? "blocked.test" : "f" + std::to_string(i) + ".test";
            clients[static_cast<std::size_t>(c)].send_to(
                asio::buffer(dns_build_query(id_of(c, i), name, kTypeA)), server);
        }
    for (int c = 0; c < kClients; ++c) {
        std::set<std::uint16_t> expected, got;
        for (int i = 0; i < kEach; ++i) {
            expected.insert(id_of(c, i));
            const auto reply = client_.receive(clients[static_cast<std::size_t>(c)]);
            ASSERT_TRUE(reply) << "client " << c << " after " << got.size() << " answers";
            const auto id = static_cast<std::uint16_t>(((*reply)[0] << 8) | (*reply)[1]);
            EXPECT_TRUE(got.insert(id).second) << "answered twice: " << id;
            // Blocked names are answered here, the others over HTTPS (the fake's mark).
            const bool blocked = (id % 1000) % 2 == 1;
            EXPECT_EQ(reply->size() > 3 && std::string(reply->end() - 3, reply->end()) == "doh",
                      !blocked)
                << id;
        }
        EXPECT_EQ(got, expected) << "client " << c;
    }
}

TEST_F(ListenerTest, SlowUpstreamDoesNotDelayOtherClients) {
    build_state(std::chrono::seconds(30));
    const auto server = serve_udp("127.0.0.1:0");
    // slow.test fails over HTTPS and then waits on the UDP resolver, which holds it.
    udp_.set_mode(FakeUdpResolver::Mode::delay);
    udp::socket slow(client_.ioc(), udp::endpoint(udp::v4(), 0));
    slow.send_to(asio::buffer(dns_build_query(1, "slow.test", kTypeA)), server);
    // Meanwhile other clients are answered, forwarded queries included.
    const Bytes other = dns_build_query(2, "other.test", kTypeA);
    const auto reply = client_.udp_exchange(server, other);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[1], 2);
    const Bytes blocked = dns_build_query(3, "blocked.test", kTypeA);
    EXPECT_TRUE(client_.udp_exchange(server, blocked));
    // Once the resolver answers, the held query gets its reply too.
    while (udp_.packets().empty())
        std::this_thread::yield();
    udp_.release();
    const auto late = client_.receive(slow);
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)[1], 1);
}

// With the upstream holding every query, forwarding stops at its limits: one query more gets
// SERVFAIL at once, one unparsable message more is dropped before it reaches the upstream, and
// blocked names are answered as usual.
TEST_F(ListenerTest, ForwardingInFlightIsBounded) {
    build_state(std::chrono::seconds(30), ForwardLimits{3, 2});
    doh_.set_handler([](const LoggedRequest&) {
        FakeReply reply;
        reply.status = 503;
        return reply;
    });
    udp_.set_mode(FakeUdpResolver::Mode::delay);
    const auto server = serve_udp("127.0.0.1:0");
    udp::socket held(client_.ioc(), udp::endpoint(udp::v4(), 0));
    for (std::uint16_t id = 1; id <= 3; ++id)
        held.send_to(asio::buffer(dns_build_query(id, "slow.test", kTypeA)), server);
    const Bytes raw = {0x12, 0x34, 0x81, 0x80, 0, 1};
    held.send_to(asio::buffer(raw), server);
    held.send_to(asio::buffer(raw), server);
    while (udp_.packets().size() < 5)
        std::this_thread::yield();

    const Bytes over = dns_build_query(4, "other.test", kTypeA);
    EXPECT_EQ(client_.udp_exchange(server, over), dns_servfail(*parse_query(over)));
    // Sent from one socket, the extra raw message is decided before the blocked query after it.
    udp::socket s(client_.ioc(), udp::endpoint(udp::v4(), 0));
    s.send_to(asio::buffer(raw), server);
    const Bytes blocked = dns_build_query(5, "blocked.test", kTypeA);
    s.send_to(asio::buffer(blocked), server);
    EXPECT_EQ(client_.receive(s), dns_blocked_response(*parse_query(blocked)));
    EXPECT_EQ(udp_.packets().size(), 5u);

    // Once the upstream answers, the places are free again.
    udp_.release();
    std::set<std::uint16_t> ids;
    for (int i = 0; i < 5; ++i)
        if (auto r = client_.receive(held)) ids.insert(static_cast<std::uint16_t>((*r)[1]));
    EXPECT_EQ(ids, (std::set<std::uint16_t>{1, 2, 3, 0x34}));
    udp_.set_mode(FakeUdpResolver::Mode::answer);
    const auto later = client_.udp_exchange(server, dns_build_query(6, "other.test", kTypeA));
    ASSERT_TRUE(later);
    EXPECT_EQ((*later)[1], 6);
}

TEST_F(ListenerTest, UdpSendsNothingWhenTheHandlerFailsAndKeepsServing) {
    const auto server = serve_udp("127.0.0.1:0", [](Bytes m) -> asio::awaitable<Result<Bytes>> {
        if (m.size() < 12) co_return fail("sin respuesta");
        co_return m;
    });
    udp::socket s(client_.ioc(), udp::endpoint(udp::v4(), 0));
    const Bytes first = dns_build_query(1, "a.test", kTypeA);
    const Bytes second = dns_build_query(2, "b.test", kTypeA);
    s.send_to(asio::buffer(Bytes{1, 2, 3}), server);
    s.send_to(asio::buffer(first), server);
    s.send_to(asio::buffer(Bytes{4}), server);
    s.send_to(asio::buffer(second), server);
    std::set<Bytes> got;
    for (int i = 0; i < 2; ++i)
        if (auto r = client_.receive(s)) got.insert(*r);
    EXPECT_EQ(got, (std::set<Bytes>{first, second}));
}

TEST_F(ListenerTest, TcpAnswersBackToBackQueriesInOrder) {
    const auto server = serve_tcp();
    tcp::socket s(client_.ioc());
    s.connect(server);
    const Bytes a = dns_build_query(0xA, "blocked.test", kTypeA);
    const Bytes b = dns_build_query(0xB, "other.test", kTypeAaaa);
    Bytes both = framed(a);
    const Bytes fb = framed(b);
    both.insert(both.end(), fb.begin(), fb.end());
    asio::write(s, asio::buffer(both));
    EXPECT_EQ(client_.tcp_message(s), dns_blocked_response(*parse_query(a)));
    const auto second = client_.tcp_message(s);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[1], 0xB);
}

TEST_F(ListenerTest, TcpConnectionsEndOnSilenceStallsAndOversizedReplies) {
    TcpListenerOptions quick;
    quick.read_timeout = std::chrono::milliseconds(200);
    const auto server = serve_tcp(
        [](Bytes m) -> asio::awaitable<Result<Bytes>> {
            if (m.size() == 1) co_return Bytes(70000, 0);  // cannot be framed
            co_return m;
        },
        quick);
    struct Case {
        const char* name;
        Bytes sent;
    } cases[] = {
        {"nothing sent", {}},
        {"length then nothing", {0, 20}},
        {"half a length", {0}},
        {"reply over 65535 bytes", {0, 1, 9}},
        {"answered, then silence", framed({1, 2, 3})},
    };
    for (const auto& c : cases) {
        tcp::socket s(client_.ioc());
        s.connect(server);
        if (!c.sent.empty()) asio::write(s, asio::buffer(c.sent));
        if (c.sent.size() > 3) {
            EXPECT_EQ(client_.tcp_message(s), (Bytes{1, 2, 3})) << c.name;
        }
        // The server closes its side: the next read sees the end of the stream.
        EXPECT_EQ(client_.read(s, 1), std::nullopt) << c.name;
    }
}

// Hostile TCP clients: thousands of connections that send nothing, a length and then nothing,
// or half a length, while time-outs fire and the cap evicts the ones idle longest. Every
// close happens once, on the connection's own strand: the service keeps answering UDP and TCP
// throughout, and a pipeline of 100 queries comes back whole and in order.
TEST_F(ListenerTest, TcpSurvivesFloodsOfSilentAndStalledConnections) {
    TcpListenerOptions options;
    options.read_timeout = std::chrono::milliseconds(150);
    options.max_connections = 64;
    const auto tcp_server = serve_tcp({}, options);
    const auto udp_server = serve_udp("127.0.0.1:0");
    const Bytes blocked = dns_build_query(0x4242, "blocked.test", kTypeA);
    const Bytes expected = dns_blocked_response(*parse_query(blocked));

    auto tcp_query = [&] {
        tcp::socket s(client_.ioc());
        s.connect(tcp_server);
        asio::write(s, asio::buffer(framed(blocked)));
        return client_.tcp_message(s);
    };
    const Bytes openings[] = {{}, {0, 40}, {0}, {0, 12, 1, 2, 3}};
    std::deque<tcp::socket> held;
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 250; ++i) {
            tcp::socket s(client_.ioc());
            s.connect(tcp_server);
            const Bytes& opening = openings[static_cast<std::size_t>(i) % std::size(openings)];
            if (!opening.empty()) asio::write(s, asio::buffer(opening));
            held.push_back(std::move(s));
        }
        while (held.size() > 500)
            held.pop_front();
        ASSERT_EQ(client_.udp_exchange(udp_server, blocked), expected) << "round " << round;
        ASSERT_EQ(tcp_query(), expected) << "round " << round;
        if (round % 3 == 0) std::this_thread::sleep_for(options.read_timeout);
    }
    held.clear();

    // A pipeline of 100 queries on one connection, locally answered and forwarded mixed.
    tcp::socket s(client_.ioc());
    s.connect(tcp_server);
    Bytes pipeline;
    for (std::uint16_t id = 0; id < 100; ++id) {
        const Bytes m = dns_build_query(id, id % 2 ? "other.test" : "blocked.test", kTypeA);
        const Bytes f = framed(m);
        pipeline.insert(pipeline.end(), f.begin(), f.end());
    }
    asio::write(s, asio::buffer(pipeline));
    for (std::uint16_t id = 0; id < 100; ++id) {
        const auto reply = client_.tcp_message(s);
        ASSERT_TRUE(reply) << "answer " << id;
        ASSERT_EQ(((*reply)[0] << 8) | (*reply)[1], id);
    }
    EXPECT_EQ(client_.udp_exchange(udp_server, blocked), expected);
    EXPECT_EQ(tcp_query(), expected);
}

// A client that opened its connection before a flood of silent connections far beyond the cap
// and keeps sending queries is never the one evicted: it gets every answer, in order, while the
// silent connections are still closed by their idle limit.
TEST_F(ListenerTest, TcpCapKeepsAnActiveClientThroughAFlood) {
    TcpListenerOptions options;
    // Long enough that the active client never idles out between two of its queries.
    options.read_timeout = std::chrono::seconds(3);
    const auto server = serve_tcp({}, options);
    ASSERT_EQ(options.max_connections, 256u);

    tcp::socket active(client_.ioc());
    active.connect(server);
    std::deque<tcp::socket> silent;
    constexpr std::uint16_t kQueries = 100;
    constexpr int kPerQuery = 55;  // 5,500 silent connections in all
    for (std::uint16_t id = 0; id < kQueries; ++id) {
        const Bytes m = dns_build_query(id, id % 2 ? "other.test" : "blocked.test", kTypeA);
        asio::write(active, asio::buffer(framed(m)));  // pipelined: answers are read at the end
        for (int i = 0; i < kPerQuery; ++i) {
            tcp::socket s(client_.ioc());
            s.connect(server);
            silent.push_back(std::move(s));
        }
        while (silent.size() > 400)
            silent.pop_front();  // evicted by the server long ago
    }
    for (std::uint16_t id = 0; id < kQueries; ++id) {
        const auto reply = client_.tcp_message(active);
        ASSERT_TRUE(reply) << "answer " << id;
        ASSERT_EQ(((*reply)[0] << 8) | (*reply)[1], id);
    }

    // The last silent connection is closed by the server (end of stream, well before the
    // client's own patience runs out), as idle connections always are.
    Bytes one(1);
    boost::system::error_code ended;
    asio::async_read(silent.back(), asio::buffer(one),
                     [&](boost::system::error_code ec, std::size_t) { ended = ec; });
    client_.ioc().restart();
    client_.ioc().run_for(options.read_timeout * 10);
    EXPECT_EQ(ended, asio::error::eof);
}

// The cap: beyond it the connection idle longest among those waiting on their client is
// closed, and a connection busy on a query is left alone.
TEST_F(ListenerTest, TcpCapClosesTheConnectionIdleLongest) {
    build_state(std::chrono::seconds(30));
    udp_.set_mode(FakeUdpResolver::Mode::delay);
    TcpListenerOptions options;
    options.max_connections = 2;
    const auto server = serve_tcp({}, options);
    // The first connection is busy: slow.test waits on the held UDP resolver.
    tcp::socket busy(client_.ioc());
    busy.connect(server);
    asio::write(busy, asio::buffer(framed(dns_build_query(1, "slow.test", kTypeA))));
    while (udp_.packets().empty())
        std::this_thread::yield();
    tcp::socket idle(client_.ioc());
    idle.connect(server);
    tcp::socket newest(client_.ioc());
    newest.connect(server);
    // The idle one was idle longest: closed. The newest is served.
    EXPECT_EQ(client_.read(idle, 1), std::nullopt);
    const Bytes blocked = dns_build_query(2, "blocked.test", kTypeA);
    asio::write(newest, asio::buffer(framed(blocked)));
    EXPECT_EQ(client_.tcp_message(newest), dns_blocked_response(*parse_query(blocked)));
    // The busy one still gets its answer once the resolver replies.
    udp_.release();
    const auto late = client_.tcp_message(busy);
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)[1], 1);
}

TEST_F(ListenerTest, BindFailuresPrintTheirMessages) {
    // Take a UDP and a TCP port on 127.0.0.1, then ask the listeners for the same ones.
    udp::socket udp_taken(client_.ioc(), udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::acceptor tcp_taken(client_.ioc(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto udp_address = "127.0.0.1:" + std::to_string(udp_taken.local_endpoint().port());
    const auto tcp_address = "127.0.0.1:" + std::to_string(tcp_taken.local_endpoint().port());
    std::ostringstream udp_err, tcp_err;
    auto done = asio::co_spawn(
        ioc_,
        [&]() -> asio::awaitable<void> {
            co_await udp_listener_task(state_handler(state_), udp_address, udp_err);
            co_await tcp_listener_task(state_handler(state_), tcp_err, tcp_address);
        },
        asio::use_future);
    done.get();
    EXPECT_TRUE(udp_err.str().starts_with("[korin-selden] no se pudo escuchar DNS UDP en " +
                                          udp_address + ": "))
        << udp_err.str();
    EXPECT_TRUE(udp_err.str().ends_with(")\n")) << udp_err.str();
    EXPECT_TRUE(tcp_err.str().starts_with("[korin-selden] no se pudo escuchar DNS TCP: "))
        << tcp_err.str();
    // The IPv6 listener is unaffected.
    const auto v6 = serve_udp("[::1]:0");
    EXPECT_TRUE(client_.udp_exchange(v6, dns_build_query(1, "blocked.test", kTypeA)));
}

TEST(TcpAcceptErrors, OnlyAClosedListenerEndsAccepting) {
    namespace e = asio::error;
    struct Case {
        boost::system::error_code ec;
        bool transient;
    } cases[] = {
        {e::no_descriptors, true},     {e::no_buffer_space, true},  {e::no_memory, true},
        {e::connection_aborted, true}, {e::connection_reset, true}, {e::operation_aborted, false},
        {e::bad_descriptor, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accept_error_is_transient(c.ec), c.transient) << c.ec.message();
}

}  // namespace
}  // namespace ks
