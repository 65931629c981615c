#include "upstream/udp_exchange.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

// g++ 12 reports a false mismatched-new-delete on the coroutine frames that the awaitable
// operators spawn; the frames are allocated and freed by Asio's own operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace ks {

namespace asio = boost::asio;
using asio::ip::udp;

asio::awaitable<Result<Bytes>> udp_exchange(udp::endpoint server, Bytes message,
                                            std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    auto executor = co_await asio::this_coro::executor;

    udp::socket socket(executor);
    boost::system::error_code ec;
    const udp::endpoint local(server.protocol() == udp::v4() ? udp::v4() : udp::v6(), 0);
    socket.open(local.protocol(), ec);
    if (!ec) socket.bind(local, ec);
    if (ec) co_return Error(ec.message()).context("no se pudo abrir el socket UDP");
    // A connected socket only receives datagrams from the server's address and port.
    socket.connect(server, ec);
    if (ec) co_return Error(ec.message()).context("no se pudo enviar la consulta UDP");

    auto [send_ec, sent] = co_await socket.async_send(asio::buffer(message), tuple);
    if (send_ec) co_return Error(send_ec.message()).context("no se pudo enviar la consulta UDP");

    asio::steady_timer deadline(executor, timeout);
    // One byte more than accepted, so a longer datagram shows as such instead of being cut.
    std::array<std::uint8_t, kUdpReplyMax + 1> buffer;
    while (true) {
        auto outcome = co_await (socket.async_receive(asio::buffer(buffer), tuple) ||
                                 deadline.async_wait(tuple));
        if (outcome.index() == 1) co_return fail("el servidor DNS no respondió a tiempo");
        auto [recv_ec, n] = std::get<0>(outcome);
        if (recv_ec) co_return Error(recv_ec.message()).context("falló la respuesta UDP");
        if (n > kUdpReplyMax) co_return fail("la respuesta UDP es demasiado grande");
        if (n < 2) continue;
        // A reply must carry the query's ID; anything else is ignored, not taken.
        if (message.size() >= 2 && (buffer[0] != message[0] || buffer[1] != message[1])) continue;
        co_return Bytes(buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
}

}  // namespace ks
