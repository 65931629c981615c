#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <set>
#include <sstream>
#include <thread>

#include "fakes/service/fake_clock.h"
#include "fakes/service/fake_https_server.h"
#include "fakes/service/fake_udp_resolver.h"
#include "listen/tcp_listener.h"
#include "listen/udp_listener.h"
#include "lists/domain.h"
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
            if (q && q->name == "slow.test") {
                reply.hang = true;
                return reply;
            }
            if (q && q->name == "nothing.test") {
                reply.status = 503;
                return reply;
            }
            reply.body = r.body;
            reply.body[2] = static_cast<char>(reply.body[2] | 0x80);  // "answered over HTTPS"
            reply.body += "doh";
            return reply;
        });
        UpstreamEndpoints e;
        e.doh_host = kDohHost;
        e.doh_addresses = {"127.0.0.1:" + std::to_string(doh_.port())};
        e.udp_server = udp_.address();
        e.doh_timeout = std::chrono::seconds(30);
        e.udp_timeout = std::chrono::milliseconds(200);
        e.ca_file = ca_.ca_file();
        state_ = dns_state_new(
            blocking_engine(), Policy{}, *build_doh_client(ioc_.get_executor(), e), [](Event) {},
            clock_);
        for (int i = 0; i < 4; ++i)
            threads_.emplace_back([this] { ioc_.run(); });
    }
    ~ListenerTest() override {
        ioc_.stop();
        for (auto& t : threads_)
            t.join();
        state_.reset();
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

TEST_F(ListenerTest, SlowUpstreamDoesNotDelayOtherClients) {
    const auto server = serve_udp("127.0.0.1:0");
    udp::socket slow(client_.ioc(), udp::endpoint(udp::v4(), 0));
    slow.send_to(asio::buffer(dns_build_query(1, "slow.test", kTypeA)), server);
    // While that one waits on the upstream, others are answered, forwarded ones included.
    const Bytes other = dns_build_query(2, "other.test", kTypeA);
    const auto reply = client_.udp_exchange(server, other);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[1], 2);
    const Bytes blocked = dns_build_query(3, "blocked.test", kTypeA);
    EXPECT_TRUE(client_.udp_exchange(server, blocked));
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
            co_await udp_listener_task(state_, udp_address, udp_err);
            co_await tcp_listener_task(state_, tcp_err, tcp_address);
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
