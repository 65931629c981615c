/*
 * Runs the local API on one io_context. bind opens the acceptor and listens; run then spawns an
 * accept loop, which spawns one session coroutine per connection. Each session reads its requests
 * one after another, passes each to handle_request and writes the answer back. All coroutines run
 * on the thread that calls run, so handle_request and SharedState are reached only from that
 * thread. stop posts the closing of the acceptor onto the same context, which ends both the accept
 * loop and run.
 */
#include "localapi/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>

#include "net/accept_retry.h"
#include "platform/listen_port.h"
#include "platform/system_error.h"

namespace ks::localapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// accept_loop holds a raw pointer to this State, so the server must outlive run().
struct LocalApiServer::State {
    // The concurrency hint of 1 matches the single thread that calls run.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::shared_ptr<SharedState> state;
};

namespace {

asio::awaitable<void> session(tcp::socket socket, SharedState& state, std::chrono::seconds idle) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        // A new parser is made for each request, while the buffer is kept, so any bytes of a
        // pipelined next request already read are not lost.
        http::request_parser<http::string_body> parser;
        // The limit is lifted for the header read so that a large Content-Length alone cannot fail
        // it; the cap is applied below.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code ec;
        // Every read and write gets a fresh idle deadline; when it expires, the pending operation
        // fails and the session ends.
        stream.expires_after(idle);
        co_await http::async_read_header(stream, buffer, parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
        // Any header-read error, including an idle timeout or the peer closing, ends the session
        // without an answer.
        if (ec) co_return;

        // A body longer than the cap is never read: the route answers its 400 (or its 404 or 204
        // first) and the connection closes, since the unread rest cannot be skipped safely.
        bool over_cap = false;
        // For example, a Content-Length of 70000 exceeds 65536 and marks the request over the cap
        // without reading the body. A chunked body has no length, so it is read with the cap and
        // flagged through body_limit.
        if (auto length = parser.content_length(); length && *length > kMaxRequestBody) {
            over_cap = true;
        } else if (!parser.is_done()) {
            parser.body_limit(kMaxRequestBody);
            stream.expires_after(idle);
            co_await http::async_read(stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::body_limit) {
                over_cap = true;
            } else if (ec) {
                co_return;
            }
        }

        const auto& req = parser.get();
        std::vector<Header> headers;
        // Header fields are copied into owned strings in arrival order, with duplicates kept, so
        // find_origin sees them as they were sent.
        for (const auto& field : req.base())
            headers.push_back({std::string(field.name_string()), std::string(field.value())});
        std::optional<std::string_view> body;
        if (!over_cap) body = std::string_view(req.body());
        Answer answer = handle_request(state, std::string_view(req.method_string()),
                                       std::string_view(req.target()), headers, body);

        http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                              req.version()};
        for (auto& [name, value] : answer.headers)
            res.insert(name, value);
        res.body() = std::move(answer.body);
        // After an unread over-cap body the stream's position is unknown, so keep-alive is forced
        // off.
        const bool keep = !over_cap && req.keep_alive();
        res.keep_alive(keep);
        res.prepare_payload();
        // An answer to HEAD carries the length of the body it would have, but no body.
        if (req.method() == http::verb::head) res.body().clear();
        stream.expires_after(idle);
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        // Only the send side is shut down here; the socket itself closes when the stream is
        // destroyed as the coroutine exits.
        if (ec || !keep) {
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

asio::awaitable<void> accept_loop(LocalApiServer::State* s, std::chrono::seconds idle) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket =
            co_await s->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // A closed acceptor (after stop) or a non-transient error ends the loop. Other errors
            // wait 100 ms before retrying, so a lasting failure such as running out of descriptors
            // does not spin.
            if (!s->acceptor.is_open() || !accept_error_is_transient(ec)) co_return;
            asio::steady_timer pause(s->io, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Sessions are detached, so one ending or failing never reaches the accept loop.
        asio::co_spawn(s->io, session(std::move(socket), *s->state, idle), asio::detached);
    }
}
}  // namespace

LocalApiServer::LocalApiServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
LocalApiServer::~LocalApiServer() = default;

Result<std::unique_ptr<LocalApiServer>> LocalApiServer::bind(const tcp::endpoint& at,
                                                             std::shared_ptr<SharedState> shared) {
    auto state = std::make_unique<State>();
    boost::system::error_code ec;
    // Each step runs only if the previous one succeeded, and the first error code is returned as a
    // native error.
    state->acceptor.open(at.protocol(), ec);
    if (!ec) ec = platform::claim_listen_port(state->acceptor);
    if (!ec) state->acceptor.bind(at, ec);
    if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return platform::native_error(ec.value());
    state->state = std::move(shared);
    return std::unique_ptr<LocalApiServer>(new LocalApiServer(std::move(state)));
}

std::uint16_t LocalApiServer::port() const {
    // Reads the acceptor's actual endpoint, so binding port 0 reports the port the system chose.
    return state_->acceptor.local_endpoint().port();
}

void LocalApiServer::run() {
    // The completion handler runs when the accept loop returns and stops the context, which also
    // abandons any sessions still open.
    asio::co_spawn(state_->io, accept_loop(state_.get(), idle_limit), [this](std::exception_ptr) {
        // The accept loop ended: the API stops receiving, and so does this thread.
        state_->io.stop();
    });
    state_->io.run();
}

void LocalApiServer::stop() {
    // Posted so that the acceptor is touched only on the run thread; closing it makes the pending
    // accept fail with operation_aborted.
    asio::post(state_->io, [s = state_.get()] {
        boost::system::error_code ignored;
        s->acceptor.close(ignored);
        s->io.stop();
    });
}

}  // namespace ks::localapi
