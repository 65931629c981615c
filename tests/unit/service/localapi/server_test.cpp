// The local API server over real loopback sockets (port 0), and the status command's client.
#include "localapi/server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "localapi/status_client.h"
#include "shared/agent_state.h"

namespace ks::localapi {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Upstream whose resolve fails every time with "sin red", so the DNS state built for these tests
// never reaches a network.
class NoUpstream final : public Upstream {
  public:
    boost::asio::awaitable<Result<Bytes>> resolve(Bytes) override { co_return fail("sin red"); }
};

// Builds the AgentState the server needs but these tests never configure: a path under the temp
// directory, both optional parts empty, a default protection status, and a DNS state with an empty
// Engine and Policy and the failing upstream.
std::shared_ptr<AgentState> unused_state() {
    return std::make_shared<AgentState>(
        std::filesystem::temp_directory_path() / "ks-server-test-unused", std::nullopt,
        ProtectionStatus{}, std::nullopt,
        dns_state_new(Engine{}, Policy{}, std::make_shared<NoUpstream>(), nullptr));
}

class ServerTest : public ::testing::Test {
  protected:
    // Port 0 lets the OS pick a free loopback port, read back later through server_->port(); the
    // server runs on its own thread for the whole test so the blocking client calls below can
    // reach it.
    void SetUp() override {
        auto bound = LocalApiServer::bind({asio::ip::address_v4::loopback(), 0}, unused_state());
        ASSERT_TRUE(bound.ok());
        server_ = std::move(*bound);
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        // The thread is inside run(), so the server is stopped before the thread is joined.
        server_->stop();
        thread_.join();
    }

    tcp::socket connect() {
        // Synchronous connects and reads on this socket use io_ only as their executor; io_ itself
        // is never run.
        tcp::socket s(io_);
        s.connect({asio::ip::address_v4::loopback(), server_->port()});
        return s;
    }
    // Sends raw bytes and reads one answer with Beast's parser. A write cut short is no failure:
    // the server may answer and close before it has read a body it refuses; the answer is what
    // counts.
    static http::response<http::string_body> exchange(tcp::socket& s, const std::string& raw) {
        boost::system::error_code ignored;
        asio::write(s, asio::buffer(raw), ignored);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        // http::read without an error_code throws when the answer is missing or malformed, which
        // fails the test.
        http::read(s, buf, res);
        return res;
    }
    // Reads until the server closes the connection (what a closing answer looks like).
    static bool closed_by_server(tcp::socket& s) {
        char c;
        boost::system::error_code ec;
        // Blocks until one byte, end of stream or an error arrives; a received byte or any other
        // error gives false.
        s.read_some(asio::buffer(&c, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    asio::io_context io_;
    std::unique_ptr<LocalApiServer> server_;
    std::thread thread_;
};

TEST_F(ServerTest, AnswersSeveralRequestsOnOneConnectionWithHeadersInOrder) {
    auto s = connect();
    auto first =
        exchange(s, "GET /status HTTP/1.1\r\nHost: x\r\nOrigin: korin://localhost\r\n\r\n");
    EXPECT_EQ(first.result_int(), 200);
    EXPECT_NE(first.body().find(R"("version":"0.7.0")"), std::string::npos);
    // The check is on order (Content-Type first, Access-Control-Allow-Origin second), so names are
    // collected by walking the header list rather than looked up.
    std::vector<std::string> names;
    for (const auto& f : first.base())
        names.emplace_back(f.name_string());
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "Content-Type");
    EXPECT_EQ(names[1], "Access-Control-Allow-Origin");
    EXPECT_EQ(first[http::field::access_control_allow_origin], "korin://localhost");

    // Same socket again: this also shows the first answer left the connection open and fully read.
    // The OPTIONS answer is 204 with an empty body yet still names a JSON content type.
    auto second = exchange(s, "OPTIONS /configure HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(second.result_int(), 204);
    EXPECT_EQ(second.body(), "");
    EXPECT_EQ(second[http::field::content_type], "application/json");
}

TEST_F(ServerTest, HeadAnswersCarryNoBodySoTheConnectionStaysUsable) {
    auto s = connect();
    asio::write(s, asio::buffer(std::string("HEAD /status HTTP/1.1\r\nHost: x\r\n\r\n")));
    beast::flat_buffer buf;
    // Without skip the parser would wait for the 25 bytes the Content-Length announces and swallow
    // the start of the next answer.
    http::response_parser<http::string_body> head;
    head.skip(true);  // a HEAD answer has headers only
    http::read(s, buf, head);
    EXPECT_EQ(head.get().result_int(), 404);
    EXPECT_EQ(head.get()[http::field::content_length], "25");
    // The next answer on the same connection starts right after those headers.
    asio::write(s, asio::buffer(std::string("GET /status HTTP/1.1\r\nHost: x\r\n\r\n")));
    http::response<http::string_body> next;
    http::read(s, buf, next);
    EXPECT_EQ(next.result_int(), 200);
}

TEST_F(ServerTest, OversizedBodiesAreNotReadAndCloseTheConnection) {
    {
        auto s = connect();
        // 70000 bytes are announced but none are sent; the server refuses from the header alone,
        // then closes.
        auto res =
            exchange(s, "POST /configure HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n");
        EXPECT_EQ(res.result_int(), 400);
        EXPECT_NE(res.body().find("cuerpo_invalido"), std::string::npos);
        EXPECT_TRUE(closed_by_server(s));
    }
    {
        // A chunked body that grows past the cap.
        auto s = connect();
        // Each chunk is 40000 bytes, written in hex as 9c40; the two together make 80000, past the
        // 70000 already refused above.
        std::string chunk(40000, 'x');
        char size[16];
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        std::string raw =
            "POST /extension/event HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        raw +=
            std::string(size) + "\r\n" + chunk + "\r\n" + size + "\r\n" + chunk + "\r\n0\r\n\r\n";
        auto res = exchange(s, raw);
        EXPECT_EQ(res.result_int(), 400);
        // This target's refusal carries a different error code from /configure's.
        EXPECT_EQ(res.body(), R"({"error":"datos_invalidos"})");
    }
    {
        // An unknown target keeps its 404 whatever the body's size.
        auto s = connect();
        // Even 999999 announced bytes still get 404, so the target is judged before the size.
        auto res = exchange(s, "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\n");
        EXPECT_EQ(res.result_int(), 404);
    }
}

TEST_F(ServerTest, ASilentClientDoesNotHoldOthersUp) {
    // The silent connection stops mid-header and stays open while the second one is served, so one
    // unfinished read does not block other connections.
    auto silent = connect();
    asio::write(silent, asio::buffer(std::string("GET /status HTTP/1.1\r\nHo")));
    auto other = connect();
    auto res = exchange(other, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(res.result_int(), 200);
}

TEST_F(ServerTest, StatusClientPrintsTheAnswerOrNotRunning) {
    // rfind(prefix, 0) == 0 checks that the returned body starts with the prefix.
    const std::string body = fetch_local_status(server_->port());
    EXPECT_EQ(body.rfind(R"({"version":"0.7.0","configured":false,)", 0), 0u) << body;

    // A port where nothing listens.
    tcp::acceptor closed(io_, {asio::ip::address_v4::loopback(), 0});
    const auto free_port = closed.local_endpoint().port();
    closed.close();
    EXPECT_EQ(fetch_local_status(free_port), R"({"running":false})");
}

// A one-shot server that answers whatever bytes a test gives it, then closes.
class RawServer {
  public:
    // The acceptor is bound in the initializer list, before the thread starts, so port() works as
    // soon as the constructor returns; the thread serves one connection, reads once (at most 1024
    // bytes) and ignores every error through ec.
    explicit RawServer(std::string answer, bool answer_at_all = true)
        : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
        thread_ = std::thread([this, answer = std::move(answer), answer_at_all] {
            tcp::socket s(io_);
            acceptor_.accept(s);
            char buf[1024];
            boost::system::error_code ec;
            s.read_some(asio::buffer(buf), ec);
            if (!answer_at_all) {
                // With answer_at_all false the connection stays open and silent; wait(false)
                // blocks while done_ still holds false.
                done_.wait(false);
                return;
            }
            asio::write(s, asio::buffer(answer), ec);
            // Shutting both directions lets the client see end of stream right after the answer.
            s.shutdown(tcp::socket::shutdown_both, ec);
        });
    }
    ~RawServer() {
        // done_ is set before notify_all so the woken wait sees true and returns, letting join
        // finish.
        done_ = true;
        done_.notify_all();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(StatusClient, AnyStatusIsPrintedLossyAndCutBodiesAreEmpty) {
    {
        // Content-Length 6 counts a, b, 0xFF, 0xC3, ( and z. 0xFF is never valid UTF-8 and 0xC3
        // lacks a continuation byte, so each becomes U+FFFD (EF BF BD); the 500 status does not
        // stop the printing.
        RawServer s("HTTP/1.1 500 Internal\r\nContent-Length: 6\r\n\r\nab\xFF\xC3(z");
        EXPECT_EQ(fetch_local_status(s.port()), "ab\xEF\xBF\xBD\xEF\xBF\xBD(z");
    }
    {
        // 100 bytes are announced but only 5 arrive before the shutdown, so the body is cut and
        // the client returns an empty string.
        RawServer s("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"cut");
        EXPECT_EQ(fetch_local_status(s.port()), "");
    }
    {
        // Connected but never answered: the whole exchange's limit gives up.
        RawServer s("", false);
        EXPECT_EQ(fetch_local_status(s.port(), std::chrono::milliseconds(200)),
                  R"({"running":false})");
    }
}

TEST(LocalApiBind, ATakenPortIsAnOsError) {
    asio::io_context io;
    tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
    // The acceptor above still holds this endpoint, so binding it again fails and the message
    // carries the OS number in the "(os error N)" form.
    auto bound = LocalApiServer::bind(taken.local_endpoint(), unused_state());
    ASSERT_FALSE(bound.ok());
    EXPECT_NE(bound.error().message().find("(os error 98)"), std::string::npos);
}

}  // namespace
}  // namespace ks::localapi
