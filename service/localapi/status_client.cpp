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

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t valid_sequence(std::string_view s) {
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len)
        if (is_valid_utf8(s.substr(0, len))) return len;
    return 0;
}

enum class Outcome { no_answer, incomplete, answered };

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t len = valid_sequence(bytes);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Skip the maximal ill-formed prefix: the lead byte and any continuation bytes.
            std::size_t skip = 1;
            while (skip < bytes.size() && skip < 4 &&
                   (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80 &&
                   valid_sequence(bytes.substr(skip)) == 0)
                ++skip;
            bytes.remove_prefix(skip);
        } else {
            out.append(bytes.substr(0, len));
            bytes.remove_prefix(len);
        }
    }
    return out;
}

std::string fetch_local_status(std::uint16_t port, std::chrono::milliseconds limit) {
    asio::io_context io;
    Outcome outcome = Outcome::no_answer;
    std::string body;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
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
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            co_await http::async_read_header(stream, buffer, parser,
                                             asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            outcome = Outcome::incomplete;
            co_await http::async_read(stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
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
