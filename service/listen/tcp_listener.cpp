#include "listen/tcp_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <iostream>

#include "net/socket_address.h"
#include "platform/listen_port.h"

namespace ks {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr int kBacklog = 128;
constexpr std::size_t kMaxTcpMessage = 65535;
}  // namespace

Result<std::shared_ptr<tcp::acceptor>> bind_dns_tcp(asio::any_io_executor executor,
                                                    const std::string& address) {
    const auto parsed = parse_socket_address(address, true);
    if (!parsed) return fail("dirección no válida: " + address);
    auto acceptor = std::make_shared<tcp::acceptor>(executor);
    const tcp::endpoint endpoint(parsed->address, parsed->port);
    boost::system::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) ec = platform::claim_listen_port(*acceptor);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(kBacklog, ec);
    if (ec) return fail(os_error_text(ec), ec.value());
    return acceptor;
}

bool accept_error_is_transient(const boost::system::error_code& ec) {
    // Closed or never opened: the listener is done. Anything else (no descriptors, no memory
    // or buffers, a connection that died before it was accepted) concerns one connection or
    // one moment, not the listening socket.
    return ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor &&
           ec != asio::error::invalid_argument && ec != asio::error::not_socket;
}

asio::awaitable<void> handle_tcp_connection(tcp::socket connection, DnsHandler handler,
                                            TcpListenerOptions options) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    boost::beast::tcp_stream stream(std::move(connection));
    while (true) {
        std::array<std::uint8_t, 2> length;
        stream.expires_after(options.read_timeout);
        auto [len_ec, len_n] = co_await asio::async_read(stream, asio::buffer(length), tuple);
        if (len_ec) co_return;
        Bytes message(static_cast<std::size_t>((length[0] << 8) | length[1]));
        if (!message.empty()) {
            // The same limit for the body, so a client that stalls after the length cannot
            // hold the task for ever.
            stream.expires_after(options.read_timeout);
            auto [body_ec, body_n] =
                co_await asio::async_read(stream, asio::buffer(message), tuple);
            if (body_ec) co_return;
        }
        stream.expires_never();
        auto reply = co_await handler(std::move(message));
        if (!reply || reply->size() > kMaxTcpMessage) co_return;
        Bytes framed;
        framed.reserve(reply->size() + 2);
        framed.push_back(static_cast<std::uint8_t>(reply->size() >> 8));
        framed.push_back(static_cast<std::uint8_t>(reply->size() & 0xFF));
        framed.insert(framed.end(), reply->begin(), reply->end());
        auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(framed), tuple);
        if (write_ec || written != framed.size()) co_return;
    }
}

asio::awaitable<Error> serve_bound_tcp(std::shared_ptr<tcp::acceptor> acceptor, DnsHandler handler,
                                       TcpListenerOptions options) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        auto [ec, connection] = co_await acceptor->async_accept(tuple);
        if (ec) {
            if (!accept_error_is_transient(ec) || !acceptor->is_open())
                co_return fail(os_error_text(ec), ec.value());
            asio::steady_timer pause(executor, options.accept_retry_pause);
            co_await pause.async_wait(tuple);
            continue;
        }
        asio::co_spawn(executor, handle_tcp_connection(std::move(connection), handler, options),
                       asio::detached);
    }
}

asio::awaitable<Error> serve_dns_tcp(DnsHandler handler, std::string address,
                                     TcpListenerOptions options) {
    auto acceptor = bind_dns_tcp(co_await asio::this_coro::executor, address);
    if (!acceptor) co_return std::move(acceptor).error();
    co_return co_await serve_bound_tcp(std::move(*acceptor), std::move(handler), options);
}

asio::awaitable<void> tcp_listener_task(std::shared_ptr<DnsState> state, std::ostream& err,
                                        std::string address) {
    const Error error = co_await serve_dns_tcp(state_handler(std::move(state)), address);
    err << "[korin-selden] no se pudo escuchar DNS TCP: " << error.full() << "\n";
}

asio::awaitable<void> tcp_listener_task(std::shared_ptr<DnsState> state) {
    return tcp_listener_task(std::move(state), std::cerr);
}

}  // namespace ks
