// A scriptable HTTPS/1.1 server on 127.0.0.1 port 0 with a request log, for tests and
// benchmarks that need an outside HTTPS service (the DNS-over-HTTPS resolver and the like).
//
// Its certificate comes from a TestCa made at test time; clients trust it through their
// options. Connections are kept alive, so the log shows which requests shared one.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/service/fake_h2_session.h"
#include "fakes/service/fake_http_types.h"
#include "fakes/service/test_ca.h"

namespace ks::test {

// Each accepted connection is served by its own coroutine on ioc_, whose threads the constructor
// starts and the destructor stops and joins. The handler and the request log are shared by those
// threads under mutex_.
class FakeHttpsServer {
  public:
    using Handler = std::function<FakeReply(const LoggedRequest&)>;

    /// offer_http2: negotiate "h2" with clients that offer it (HTTP/1.1 otherwise).
    FakeHttpsServer(const TestCa& ca, Handler handler, unsigned threads = 1,
                    bool offer_http2 = false)
        : ssl_(boost::asio::ssl::context::tls_server), handler_(std::move(handler)) {
        // The chain and key both come from the TestCa files, so a client finishes the handshake
        // only if it trusts that CA.
        ssl_.use_certificate_chain_file(ca.cert_file());
        ssl_.use_private_key_file(ca.key_file(), boost::asio::ssl::context::pem);
        // The choice is fixed per server. With offer_http2, a client offering h2 may get it;
        // otherwise only http/1.1 can be chosen. A client offering neither gets no ALPN answer.
        SSL_CTX_set_alpn_select_cb(ssl_.native_handle(), offer_http2 ? &select_h2 : &select_http11,
                                   nullptr);
        // Port 0 lets the system pick a free port. It is read back after bind into port_ so tests
        // know where to connect.
        const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(ep.protocol());
        acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen(1024);
        port_ = acceptor_.local_endpoint().port();
        // The accept loop is queued before the threads start, so run() has work and does not
        // return at once.
        boost::asio::co_spawn(ioc_, accept_loop(), boost::asio::detached);
        // With more than one thread, connections and calls into the handler may run concurrently.
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { ioc_.run(); });
    }
    // Stopping the context abandons every suspended coroutine. The joins must finish before
    // members such as the acceptor and the handler are destroyed.
    ~FakeHttpsServer() {
        ioc_.stop();
        for (auto& t : threads_)
            t.join();
    }
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Takes effect for the next dispatched request. A request already inside the old handler
    // finishes with it.
    void set_handler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    // Returns a copy, so the caller can inspect it while the server keeps logging.
    std::vector<LoggedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    static int select_protocol(const unsigned char** out, unsigned char* outlen,
                               const unsigned char* in, unsigned inlen, bool h2) {
        // In the ALPN wire form each protocol name is preceded by its length byte. The server
        // prefers h2, and sizeof minus one leaves out the literal's terminating NUL.
        static const unsigned char kBoth[] = "\x02h2\x08http/1.1";
        static const unsigned char kHttp11[] = "\x08http/1.1";
        unsigned char* chosen = nullptr;
        const int rc =
            h2 ? SSL_select_next_proto(&chosen, outlen, kBoth, sizeof kBoth - 1, in, inlen)
               : SSL_select_next_proto(&chosen, outlen, kHttp11, sizeof kHttp11 - 1, in, inlen);
        // OPENSSL_NPN_NEGOTIATED means a protocol was found in both lists. Otherwise NOACK lets
        // the handshake continue without ALPN.
        if (rc != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_NOACK;
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
    }
    static int select_h2(SSL*, const unsigned char** out, unsigned char* outlen,
                         const unsigned char* in, unsigned inlen, void*) {
        return select_protocol(out, outlen, in, inlen, true);
    }
    static int select_http11(SSL*, const unsigned char** out, unsigned char* outlen,
                             const unsigned char* in, unsigned inlen, void*) {
        return select_protocol(out, outlen, in, inlen, false);
    }

    // The request is logged before the handler runs, so hung requests still show in requests().
    // The handler is copied under the lock and called outside it. This lets a handler call
    // set_handler or requests() without deadlocking on mutex_.
    FakeReply dispatch(const LoggedRequest& logged) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(logged);
            handler = handler_;
        }
        return handler(logged);
    }

    boost::asio::awaitable<void> accept_loop() {
        while (true) {
            auto [ec, socket] =
                co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            // An accept error, such as the acceptor closing, ends the loop for good.
            if (ec) co_return;
            // ++connections_ numbers connections from 1 upward. Every request read on one
            // connection carries the same number.
            boost::asio::co_spawn(ioc_, serve(std::move(socket), ++connections_),
                                  boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, std::size_t id) {
        namespace http = boost::beast::http;
        constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
        boost::system::error_code ignored;
        // A failure to set the option is ignored.
        socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
        boost::beast::ssl_stream<boost::beast::tcp_stream> stream(std::move(socket), ssl_);
        auto [hs] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server, tuple);
        // A failed handshake just drops the connection, and nothing is logged.
        if (hs) co_return;
        const unsigned char* alpn = nullptr;
        unsigned alpn_len = 0;
        SSL_get0_alpn_selected(stream.native_handle(), &alpn, &alpn_len);
        // Only an exact "h2" selection hands the stream to the HTTP/2 session, which logs through
        // dispatch with the same connection id. Anything else, including no ALPN at all, is served
        // as HTTP/1.1.
        if (alpn_len == 2 && alpn[0] == 'h' && alpn[1] == '2') {
            FakeH2Session<decltype(stream)> session(
                stream, id, [this](const LoggedRequest& r) { return dispatch(r); });
            co_await session.run();
            co_return;
        }
        // The buffer lives across requests, so bytes read past the end of one request are kept for
        // the next read.
        boost::beast::flat_buffer buffer;
        while (true) {
            http::request<http::string_body> req;
            auto [rec, n] = co_await http::async_read(stream, buffer, req, tuple);
            // A read error, including the client closing the connection, ends this connection.
            if (rec) co_return;
            LoggedRequest logged;
            logged.method = std::string(req.method_string());
            logged.target = std::string(req.target());
            for (const auto& field : req)
                logged.headers.emplace_back(std::string(field.name_string()),
                                            std::string(field.value()));
            logged.body = req.body();
            logged.connection = id;
            FakeReply reply = dispatch(logged);
            if (reply.hang) continue;  // the next read waits until the client gives up
            // The reply's status is cast as given, and the response uses the request's HTTP
            // version.
            http::response<http::string_body> res{static_cast<http::status>(reply.status),
                                                  req.version()};
            for (const auto& [k, v] : reply.headers)
                res.set(k, v);
            res.body() = std::move(reply.body);
            // Keep-alive mirrors the request. A client that asked to close gets its reply, and
            // then the check below ends the connection.
            res.keep_alive(req.keep_alive());
            // Sets the length header from the body after the reply's own headers have been
            // applied.
            res.prepare_payload();
            auto [wec, written] = co_await http::async_write(stream, res, tuple);
            if (wec || !res.keep_alive()) co_return;
        }
    }

    boost::asio::ssl::context ssl_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_{ioc_};
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<LoggedRequest> log_;
    std::vector<std::thread> threads_;
};

}  // namespace ks::test
