/*
 * Tests HttpsClient, which answers each request synchronously, and AsyncHttpsClient, which takes a
 * request and a completion callback on an io_context executor, against a FakeHttpsServer whose
 * certificate comes from a TestCa made for kHost. options() gives each test the same base: the
 * test CA as trust root, no proxy, a 10 s limit and kHost pinned to the fake's loopback port;
 * tests change single fields of that copy. The fake's handler picks its reply by target, and its
 * request log lets tests check what arrived and on which connection.
 */
#include "net/https_client.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <unistd.h>

#include "fakes/service/fake_https_server.h"
#include "net/async_https_client.h"

namespace ks {
namespace {

using test::FakeHttpsServer;
using test::FakeReply;
using test::LoggedRequest;

// A host that no name service knows: reaching the fake proves the pinned address was used.
constexpr const char* kHost = "fake-api.invalid";

// Only the URL is set; every other field keeps HttpRequest's default, and callers change method or
// body afterwards.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

// hang is passed through to the fake; the /hang route uses it to exercise the time limits.
FakeReply reply(int status, std::string body, bool hang = false) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.hang = hang;
    return r;
}

class HttpsClientTest : public ::testing::Test {
  protected:
    HttpClientOptions options() const {
        HttpClientOptions o;
        o.total_timeout = std::chrono::seconds(10);
        o.use_proxy = false;
        o.ca_file = ca_.ca_file();
        // Each pinned entry is an "address:port" string; the port is the fake's, chosen by the OS
        // at run time.
        o.pinned_hosts = {{kHost, {"127.0.0.1:" + std::to_string(server_.port())}}};
        return o;
    }
    std::string url(const std::string& path) const {
        return "https://" + std::string(kHost) + ":" + std::to_string(server_.port()) + path;
    }

    // ca_ is declared before server_, so it is built first and server_'s initializer can use it.
    test::TestCa ca_{{kHost}};
    // /big returns 101 bytes, one over the cap of 100 tested below; any unlisted target echoes the
    // body after "eco:" and returns the method in X-Echo.
    FakeHttpsServer server_{ca_, [](const LoggedRequest& r) {
                                if (r.target == "/hang") return reply(200, "", true);
                                if (r.target == "/big") return reply(200, std::string(101, 'x'));
                                if (r.target == "/gone") return reply(503, "caído");
                                FakeReply echo = reply(200, "eco:" + r.body);
                                echo.headers = {{"X-Echo", r.method}};
                                return echo;
                            }};
};

TEST_F(HttpsClientTest, PostReachesPinnedHostWithHeadersInOrder) {
    auto client = HttpsClient::create(options());
    ASSERT_TRUE(client) << client.error().full();
    // The body is built with an explicit length of 3 because the literal starts with a NUL byte
    // and would otherwise become an empty string.
    auto res = (*client)->request({.method = "POST",
                                   .url = url("/v1/x?y=1"),
                                   .headers = {{"content-type", "application/dns-message"},
                                               {"accept", "application/dns-message"}},
                                   .body = std::string("\x00\x01\xff", 3)});
    ASSERT_TRUE(res) << res.error().full();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "eco:" + std::string("\x00\x01\xff", 3));
    // The fake sent "X-Echo" and the lookup uses "x-echo", so header() matches names regardless of
    // case.
    ASSERT_NE(res->header("x-echo"), nullptr);
    EXPECT_EQ(*res->header("x-echo"), "POST");

    const auto log = server_.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/v1/x?y=1");
    // Only the two named headers are kept, ignoring others the client adds; comparing the vectors
    // then checks their order.
    std::vector<std::string> names;
    for (const auto& [k, v] : log[0].headers)
        if (k == "content-type" || k == "accept") names.push_back(k + "=" + v);
    EXPECT_EQ(names, (std::vector<std::string>{"content-type=application/dns-message",
                                               "accept=application/dns-message"}));
}

TEST_F(HttpsClientTest, FailuresCarryTheirCause) {
    // outer is the expected error().message(); full(), which also carries the cause, is printed
    // only when a check fails.
    struct Case {
        const char* name;
        std::function<void(HttpClientOptions&)> tweak;
        std::string path;
        std::string outer;
    } cases[] = {
        {"untrusted certificate", [](HttpClientOptions& o) { o.ca_file.clear(); }, "/",
         "falló la conexión segura con el servidor"},
        {"time limit",
         [](HttpClientOptions& o) { o.total_timeout = std::chrono::milliseconds(300); }, "/hang",
         "se agotó el tiempo de espera de la solicitud"},
        {"body over the cap", [](HttpClientOptions& o) { o.max_response_bytes = 100; }, "/big",
         "la respuesta es demasiado grande"},
        {"plain http refused", [](HttpClientOptions& o) { o.https_only = true; }, "",
         "dirección no válida"},
    };
    for (const auto& c : cases) {
        auto o = options();
        c.tweak(o);
        auto client = HttpsClient::create(o);
        ASSERT_TRUE(client);
        // An empty path means the plain-http case: the same host and port with the http scheme.
        const std::string target = c.path.empty() ? "http://" + std::string(kHost) + ":" +
                                                        std::to_string(server_.port()) + "/"
                                                  : url(c.path);
        auto res = (*client)->request(get(target));
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().message(), c.outer) << c.name << ": " << res.error().full();
    }
    // A body exactly at the cap is accepted, and any status is the caller's to judge.
    auto o = options();
    // The /big body is exactly 101 bytes; with the failure at 100 above this shows the cap is
    // inclusive.
    o.max_response_bytes = 101;
    auto client = HttpsClient::create(o);
    auto big = (*client)->request(get(url("/big")));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body.size(), 101u);
    auto gone = (*client)->request(get(url("/gone")));
    ASSERT_TRUE(gone);
    // A 503 comes back as a successful result carrying the status, not as an error.
    EXPECT_EQ(gone->status, 503);
}

TEST_F(HttpsClientTest, NoProxyIgnoresProxyEnvironment) {
    // Every variable curl reads, pointed at a port where nothing listens.
    const char* vars[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    for (const char* v : vars)
        setenv(v, "http://127.0.0.1:9", 1);
    auto client = HttpsClient::create(options());
    auto res = (*client)->request(get(url("/")));
    // The variables are cleared before the ASSERT, because a failing ASSERT returns early and
    // would leave them set for later tests.
    for (const char* v : vars)
        unsetenv(v);
    ASSERT_TRUE(res) << res.error().full();
    EXPECT_EQ(res->status, 200);
}

TEST_F(HttpsClientTest, OneClientServesWorkerThreadsAtOnce) {
    // One client shared by 8 threads doing 5 POSTs each, 40 in all.
    auto client = *HttpsClient::create(options());
    std::vector<std::thread> workers;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                HttpRequest req = get(url("/"));
                req.method = "POST";
                // Bodies t*10+i, with t in 0..7 and i in 0..4, are all distinct, so an echo can
                // only match its own request.
                req.body = std::to_string(t * 10 + i);
                auto res = client->request(req);
                if (res && res->body == "eco:" + req.body) ++good;
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(good.load(), 40);
}

TEST(HttpsClientOptions, BadPinnedAddressesFailTheBuild) {
    // Each of these is refused: no port, port 0, port 70000, brackets around IPv4, IPv6 without
    // brackets, a name instead of an address, and a port with a non-digit.
    const char* bad[] = {"1.2.3.4", "1.2.3.4:0",        "1.2.3.4:70000", "[1.2.3.4]:443",
                         "::1:443", "name.example:443", "1.2.3.4:44x"};
    for (const char* address : bad) {
        HttpClientOptions o;
        o.pinned_hosts = {{"doh.example", {address}}};
        EXPECT_FALSE(HttpsClient::create(o)) << address;
    }
    HttpClientOptions good;
    // A host can take several addresses, mixing IPv4 and bracketed IPv6.
    good.pinned_hosts = {{"doh.example", {"1.1.1.3:443", "1.0.0.3:443", "[2606:4700::1]:443"}}};
    EXPECT_TRUE(HttpsClient::create(good));
}

class AsyncHttpsClientTest : public HttpsClientTest {
  protected:
    // Two threads run ioc_ so callbacks can fire while the test thread blocks; work_ keeps run()
    // from returning while no request is pending.
    void SetUp() override {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { ioc_.run(); });
    }
    void TearDown() override {
        // The client goes first, then the guard, so run() returns once the remaining work ends;
        // joining with the guard still held would block forever.
        client_.reset();
        work_.reset();
        for (auto& t : threads_)
            t.join();
    }
    Result<HttpResponse> fetch(HttpRequest req) {
        // fetch blocks on the future until the callback fires on a loop thread, so the promise on
        // this stack is still alive when the callback sets it.
        std::promise<Result<HttpResponse>> done;
        client_->start(std::move(req),
                       [&](Result<HttpResponse> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    }

    boost::asio::io_context ioc_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        ioc_.get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<AsyncHttpsClient> client_;
};

TEST_F(AsyncHttpsClientTest, ManyConcurrentRequestsEachGetTheirOwnAnswer) {
    client_ = *AsyncHttpsClient::create(ioc_.get_executor(), options());
    constexpr int kInFlight = 200;
    // The vector is sized once and never resized, so each callback's index reaches a stable
    // promise; all 200 requests start before any answer is awaited.
    std::vector<std::promise<Result<HttpResponse>>> done(kInFlight);
    for (int i = 0; i < kInFlight; ++i)
        client_->start(
            {.method = "POST", .url = url("/q"), .headers = {}, .body = std::to_string(i)},
            [&done, i](Result<HttpResponse> r) {
                done[static_cast<std::size_t>(i)].set_value(std::move(r));
            });
    for (int i = 0; i < kInFlight; ++i) {
        auto r = done[static_cast<std::size_t>(i)].get_future().get();
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(r->body, "eco:" + std::to_string(i));
    }
}

// Refused connections (nothing listens on the port) fail, one address after the other, and
// every socket curl opened for them is closed: the runtime's waits on it end first, then the
// descriptor goes.
TEST_F(AsyncHttpsClientTest, RefusedConnectionsFailAndLeaveNoDescriptorOpen) {
    std::uint16_t closed_port = 0;
    {
        // The probe acceptor closes at the end of the block, leaving a port with nothing
        // listening.
        boost::asio::ip::tcp::acceptor probe(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    auto o = options();
    const std::string address = "127.0.0.1:" + std::to_string(closed_port);
    // The address is listed twice so each request tries two connections, both refused.
    o.pinned_hosts = {{kHost, {address, address}}};
    client_ = *AsyncHttpsClient::create(ioc_.get_executor(), o);
    // Counts the entries of /proc/self/fd; the iterator's own descriptor is counted both before
    // and after, so the comparison stays fair.
    const auto open_descriptors = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        auto refused =
            fetch(get("https://" + std::string(kHost) + ":" + std::to_string(closed_port) + "/"));
        ASSERT_FALSE(refused);
    }
    // The last close may follow the answer by a turn of the loop.
    for (int turn = 0; turn < 200 && open_descriptors() > before; ++turn)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(open_descriptors(), before);
}

TEST_F(AsyncHttpsClientTest, SequentialRequestsReuseOneConnection) {
    client_ = *AsyncHttpsClient::create(ioc_.get_executor(), options());
    // Each fetch waits for its answer before the next starts, so the connection is idle between
    // requests.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(fetch(get(url("/"))));
    std::set<std::size_t> connections;
    for (const auto& r : server_.requests())
        connections.insert(r.connection);
    EXPECT_EQ(connections.size(), 1u);
}

TEST_F(AsyncHttpsClientTest, TimeLimitAndTlsFailuresComplete) {
    auto o = options();
    o.total_timeout = std::chrono::milliseconds(300);
    client_ = *AsyncHttpsClient::create(ioc_.get_executor(), o);
    auto hung = fetch(get(url("/hang")));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message(), "se agotó el tiempo de espera de la solicitud");
    // The client still serves after a failure.
    EXPECT_TRUE(fetch(get(url("/"))));

    o.ca_file.clear();
    // Replacing client_ drops the previous client; the new one lacks the test CA and cannot verify
    // the fake's certificate.
    client_ = *AsyncHttpsClient::create(ioc_.get_executor(), o);
    auto untrusted = fetch(get(url("/")));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message(), "falló la conexión segura con el servidor");
}

TEST_F(AsyncHttpsClientTest, HostsLookedUpByTheSystemAlsoComplete) {
    // The machine's own name resolves through the system (the hosts file): libcurl looks it up
    // off the event loop's sockets, and the client must still drive the request to its end.
    char name[256] = {};
    // The zeroed buffer and the size minus one keep the name terminated even if gethostname
    // truncates it.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    boost::asio::io_context lookup;
    boost::asio::ip::tcp::resolver resolver(lookup);
    boost::system::error_code ec;
    const auto found = resolver.resolve(name, "", ec);
    // The test needs the name to lead to this machine's loopback; elsewhere it is skipped, not
    // failed.
    if (ec || found.empty() || !found.begin()->endpoint().address().is_loopback())
        GTEST_SKIP() << "this machine's name does not resolve to loopback";
    // A fresh CA and server, because the certificate must name this machine rather than kHost.
    test::TestCa ca{{name}};
    FakeHttpsServer server(ca, [](const LoggedRequest&) { return reply(200, "hola"); });
    auto o = options();
    // With no pins the client has to resolve the name itself.
    o.pinned_hosts.clear();
    o.ca_file = ca.ca_file();
    client_ = *AsyncHttpsClient::create(ioc_.get_executor(), o);
    auto res =
        fetch(get("https://" + std::string(name) + ":" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(res) << res.error().full();
    EXPECT_EQ(res->body, "hola");
}

}  // namespace
}  // namespace ks
