/*
 * Runs a private io_context on the calling thread for a single GET /status over loopback, and
 * judges the result by how far the exchange got. A failed connect, request write or header read
 * gives {"running":false}. A header without a complete body gives an empty string. A complete body
 * is returned as text.
 */
#include "localapi/status_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <limits>

#include "common/utf8.h"

namespace ks::localapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kNotRunning = R"({"running":false})";

enum class Outcome { no_answer, incomplete, answered };

}  // namespace

std::string fetch_local_status(std::uint16_t port, std::chrono::milliseconds limit) {
    asio::io_context io;
    // outcome is written by the coroutine and read once io.run() returns, both on this thread.
    Outcome outcome = Outcome::no_answer;
    std::string body;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The deadline covers the connect, the write and both reads together; when it expires,
            // the pending operation fails and the outcome reached so far decides the answer.
            beast::tcp_stream stream(io);
            stream.expires_after(limit);  // one deadline for the whole exchange
            boost::system::error_code ec;
            co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                          asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            http::request<http::empty_body> req{http::verb::get, "/status", 11};
            co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            // No body limit applies, so the body's length is bounded only by the deadline.
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            co_await http::async_read_header(stream, buffer, parser,
                                             asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // Set as soon as the header has arrived, so a timeout or error during the body read
            // yields "" rather than the not-running body.
            outcome = Outcome::incomplete;
            co_await http::async_read(stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // The status code is never read, so any complete body is kept, even one from an error
            // answer.
            body = std::move(parser.get().body());
            outcome = Outcome::answered;
        },
        asio::detached);
    io.run();
    switch (outcome) {
        case Outcome::no_answer:
            return std::string(kNotRunning);
        case Outcome::incomplete:
            return "";
        case Outcome::answered:
            break;
    }
    return lossy_utf8(body);
}

}  // namespace ks::localapi
