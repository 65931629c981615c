#include "listen/udp_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <iostream>

#include "net/socket_address.h"

namespace ks {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

using Strand = asio::strand<asio::any_io_executor>;

// Every operation on the shared socket (the receive loop and every answer's send) runs on
// one strand; the handlers themselves run in parallel on the pool.
asio::awaitable<void> receive_loop(std::shared_ptr<udp::socket> socket, DnsHandler handler,
                                   Strand strand, asio::any_io_executor pool) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    std::array<std::uint8_t, kUdpReceiveBuffer> buffer;
    udp::endpoint peer;
    while (true) {
        auto [ec, n] = co_await socket->async_receive_from(asio::buffer(buffer), peer, tuple);
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
            !socket->is_open())
            co_return;     // closed: the listener is shutting down
        if (ec) continue;  // a failed receive is skipped
        Bytes packet(buffer.begin(), buffer.begin() + static_cast<long>(n));
        asio::co_spawn(
            pool,
            [socket, handler, strand, peer,
             packet = std::move(packet)]() mutable -> asio::awaitable<void> {
                auto reply = co_await handler(std::move(packet));
                if (!reply) co_return;
                asio::post(strand, [socket, peer, reply = std::move(*reply)] {
                    boost::system::error_code ignored;  // a send error is ignored
                    socket->send_to(asio::buffer(reply), peer, 0, ignored);
                });
            },
            asio::detached);
    }
}

}  // namespace

Result<std::shared_ptr<udp::socket>> bind_dns_udp(asio::any_io_executor executor,
                                                  const std::string& address) {
    const auto parsed = parse_socket_address(address, true);
    if (!parsed) return fail("dirección no válida: " + address);
    auto socket = std::make_shared<udp::socket>(executor);
    const udp::endpoint endpoint(parsed->address, parsed->port);
    boost::system::error_code ec;
    socket->open(endpoint.protocol(), ec);
    if (!ec) socket->bind(endpoint, ec);
    if (ec) return fail(os_error_text(ec), ec.value());
    return socket;
}

asio::awaitable<void> serve_bound_udp(std::shared_ptr<udp::socket> socket, DnsHandler handler) {
    auto pool = co_await asio::this_coro::executor;
    Strand strand = asio::make_strand(pool);
    co_await asio::co_spawn(strand,
                            receive_loop(std::move(socket), std::move(handler), strand, pool),
                            asio::use_awaitable);
}

asio::awaitable<Error> serve_dns_udp(DnsHandler handler, std::string address) {
    auto socket = bind_dns_udp(co_await asio::this_coro::executor, address);
    if (!socket) co_return std::move(socket).error();
    co_await serve_bound_udp(std::move(*socket), std::move(handler));
    co_return fail("el socket UDP se cerró");
}

asio::awaitable<void> udp_listener_task(std::shared_ptr<DnsState> state, std::string address,
                                        std::ostream& err) {
    const auto bound = bind_dns_udp(co_await asio::this_coro::executor, address);
    if (!bound) {
        err << "[korin-selden] no se pudo escuchar DNS UDP en " << address << ": "
            << bound.error().full() << "\n";
        co_return;
    }
    co_await serve_bound_udp(*bound, state_handler(std::move(state)));
}

asio::awaitable<void> udp_listener_task(std::shared_ptr<DnsState> state, std::string address) {
    return udp_listener_task(std::move(state), std::move(address), std::cerr);
}

}  // namespace ks
