#include "listen/udp_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <vector>

#include "net/socket_address.h"
#include "platform/cpu.h"
#include "platform/udp_batch.h"
#include "platform/udp_sharing.h"

// g++ 12 reports a false mismatched-new-delete once the receive loop's coroutine frame is
// inlined into its caller; the frames are allocated and freed by Asio's own operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace ks {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

using Strand = asio::strand<asio::any_io_executor>;

// Sockets per listening address at most, whatever the number of cores.
constexpr unsigned kMaxUdpSockets = 8;

// Reads per wake-up before the loop yields, so answers posted by query tasks get sent; each reads
// up to platform::kDatagramBatch datagrams.
constexpr int kReadsPerWake = 4;

// One datagram that waits on the upstream; its reply goes out through the socket's strand.
asio::awaitable<void> answer_udp_query(std::shared_ptr<udp::socket> socket, Strand strand,
                                       udp::endpoint peer,
                                       std::function<asio::awaitable<Result<Bytes>>()> rest) {
    auto reply = co_await rest();
    if (!reply) co_return;
    asio::post(strand, [socket, peer, reply = std::move(*reply)] {
        boost::system::error_code ignored;  // a send error is ignored
        socket->send_to(asio::buffer(reply), peer, 0, ignored);
    });
}

// Every operation on the shared socket (the receive loop and every answer's send) runs on
// one strand. The loop drains the socket a batch of datagrams at a time without waiting and hands
// each to the handler, which decides it once: what needs no upstream (blocked names, cached
// safe-search hosts, SERVFAIL when too many wait) is answered with the rest of the batch; only a
// datagram that must wait on the upstream gets a task of its own on the pool, so a slow upstream
// holds up nothing but that datagram.
asio::awaitable<void> receive_loop(std::shared_ptr<udp::socket> socket, DnsHandler handler,
                                   Strand strand, asio::any_io_executor pool) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    constexpr std::size_t kBatch = platform::kDatagramBatch;
    std::vector<std::uint8_t> buffer(kBatch * kUdpReceiveBuffer);
    std::array<platform::ReceivedDatagram, kBatch> received;
    std::vector<std::pair<Bytes, udp::endpoint>> replies;
    std::vector<platform::OutgoingDatagram> outgoing;
    replies.reserve(kBatch);
    outgoing.reserve(kBatch);
    boost::system::error_code ec;
    socket->non_blocking(true, ec);
    while (true) {
        auto [wait_ec] = co_await socket->async_wait(udp::socket::wait_read, tuple);
        if (wait_ec == asio::error::operation_aborted || wait_ec == asio::error::bad_descriptor ||
            !socket->is_open())
            co_return;  // closed: the listener is shutting down
        for (int read = 0; read < kReadsPerWake; ++read) {
            const std::size_t n =
                platform::receive_datagrams(*socket, buffer, kUdpReceiveBuffer, received, ec);
            if (!socket->is_open()) co_return;
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            if (ec) continue;  // a failed receive is skipped
            replies.clear();
            outgoing.clear();
            for (std::size_t i = 0; i < n; ++i) {
                const ByteSpan datagram(buffer.data() + i * kUdpReceiveBuffer, received[i].size);
                DnsStep step = handler.step(datagram);
                if (step.reply) {
                    replies.emplace_back(std::move(*step.reply), received[i].peer);
                } else if (step.rest) {
                    asio::co_spawn(
                        pool,
                        answer_udp_query(socket, strand, received[i].peer, std::move(step.rest)),
                        asio::detached);
                }
            }
            for (const auto& [reply, peer] : replies)
                outgoing.push_back({reply, peer});
            platform::send_datagrams(*socket, outgoing);  // a send error is ignored
            if (n < kBatch) break;                        // drained
        }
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
    if (!ec) platform::share_udp_port(*socket);
    if (!ec) socket->bind(endpoint, ec);
    if (ec) return fail(os_error_text(ec), ec.value());
    return socket;
}

asio::awaitable<void> serve_bound_udp(std::shared_ptr<udp::socket> socket, DnsHandler handler) {
    auto pool = co_await asio::this_coro::executor;
    // One more socket on the same port per runtime thread, each drained on its own strand, so
    // local answers are not limited to one thread. They live as long as the first one.
    std::vector<std::pair<std::shared_ptr<udp::socket>, Strand>> more;
    boost::system::error_code ec;
    const auto local = socket->local_endpoint(ec);
    for (unsigned i = 1; !ec && i < std::min(platform::usable_processor_count(), kMaxUdpSockets);
         ++i) {
        auto extra = std::make_shared<udp::socket>(pool);
        extra->open(local.protocol(), ec);
        if (ec || !platform::share_udp_port(*extra)) break;
        extra->bind(local, ec);
        if (ec) break;
        Strand strand = asio::make_strand(pool);
        asio::co_spawn(strand, receive_loop(extra, handler, strand, pool), asio::detached);
        more.emplace_back(std::move(extra), strand);
    }
    Strand strand = asio::make_strand(pool);
    co_await asio::co_spawn(strand,
                            receive_loop(std::move(socket), std::move(handler), strand, pool),
                            asio::use_awaitable);
    for (auto& entry : more)
        asio::post(entry.second, [extra = entry.first] {
            boost::system::error_code ignored;
            extra->close(ignored);
        });
}

asio::awaitable<void> udp_listener_task(DnsHandler handler, std::string address,
                                        std::ostream& err) {
    const auto bound = bind_dns_udp(co_await asio::this_coro::executor, address);
    if (!bound) {
        err << "[korin-selden] no se pudo escuchar DNS UDP en " << address << ": "
            << bound.error().full() << "\n";
        co_return;
    }
    co_await serve_bound_udp(*bound, std::move(handler));
}

asio::awaitable<void> udp_listener_task(DnsHandler handler, std::string address) {
    return udp_listener_task(std::move(handler), std::move(address), std::cerr);
}

}  // namespace ks
