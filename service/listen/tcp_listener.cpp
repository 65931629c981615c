#include "listen/tcp_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <list>
#include <mutex>

#include "net/accept_retry.h"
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

namespace {

// One accepted connection. Everything that touches its socket and timer (reads, writes, the
// time-out's cancel, an eviction's cancel, the one close) runs on the connection's own
// executor, a strand, so no two of them ever run at once.
struct Connection {
    Connection(tcp::socket s, asio::any_io_executor e)
        : executor(std::move(e)), socket(std::move(s)), timer(executor) {}

    // On the executor: ends the connection at its next step, whatever it is waiting on.
    void stop() {
        closing = true;
        boost::system::error_code ignored;
        socket.cancel(ignored);
        timer.cancel();
    }

    asio::any_io_executor executor;
    tcp::socket socket;
    asio::steady_timer timer;
    std::uint64_t reads = 0;  // numbers each timed read, so a late time-out cancels nothing
    bool reading = false;     // a timed read is pending
    bool closing = false;     // evicted: end at the next step
    // True while the connection waits on its client rather than on a query's answer; read by
    // the accepting side when it looks for a connection to evict.
    std::atomic<bool> waiting{true};
    // Place in the registry; both guarded by the registry's mutex.
    std::list<std::shared_ptr<Connection>>::iterator place;
    bool listed = false;
};

// The open connections, oldest first, so that the accepting side can enforce the cap.
class Registry {
  public:
    explicit Registry(std::size_t max) : max_(std::max<std::size_t>(max, 1)) {}

    // Lists a new connection, evicting the oldest waiting one when the cap is reached; false
    // when every listed connection is busy on a query (the new one is then closed).
    bool admit(const std::shared_ptr<Connection>& c) {
        std::shared_ptr<Connection> evicted;
        {
            std::lock_guard lock(mutex_);
            if (open_.size() >= max_) {
                evicted = take_oldest_waiting();
                if (!evicted) return false;
            }
            c->place = open_.insert(open_.end(), c);
            c->listed = true;
        }
        if (evicted) asio::post(evicted->executor, [evicted] { evicted->stop(); });
        return true;
    }

    // Frees a descriptor when accepting ran out of them.
    void evict_oldest_waiting() {
        std::shared_ptr<Connection> evicted;
        {
            std::lock_guard lock(mutex_);
            evicted = take_oldest_waiting();
        }
        if (evicted) asio::post(evicted->executor, [evicted] { evicted->stop(); });
    }

    void leave(Connection& c) {
        std::lock_guard lock(mutex_);
        if (!c.listed) return;
        open_.erase(c.place);
        c.listed = false;
    }

  private:
    std::shared_ptr<Connection> take_oldest_waiting() {
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (!(*it)->waiting.load(std::memory_order_relaxed)) continue;
            auto c = *it;
            open_.erase(it);
            c->listed = false;
            return c;
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::size_t max_;
    std::list<std::shared_ptr<Connection>> open_;
};

// Reads exactly buffer's size within limit; false on time-out, end of stream, error or stop.
asio::awaitable<bool> read_within(const std::shared_ptr<Connection>& c, asio::mutable_buffer buffer,
                                  std::chrono::milliseconds limit) {
    const std::uint64_t number = ++c->reads;
    c->reading = true;
    c->timer.expires_after(limit);
    c->timer.async_wait([c, number](boost::system::error_code ec) {
        if (ec || c->reads != number || !c->reading) return;
        boost::system::error_code ignored;
        c->socket.cancel(ignored);  // the read ends with operation_aborted; nothing is closed
    });
    auto [ec, n] =
        co_await asio::async_read(c->socket, buffer, asio::as_tuple(asio::use_awaitable));
    c->reading = false;
    c->timer.cancel();
    co_return !ec && n == buffer.size() && !c->closing;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> c, DnsHandler handler,
                                       TcpListenerOptions options,
                                       std::shared_ptr<Registry> registry) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    while (!c->closing) {
        c->waiting = true;
        std::array<std::uint8_t, 2> length;
        if (!co_await read_within(c, asio::buffer(length), options.read_timeout)) break;
        Bytes message(static_cast<std::size_t>((length[0] << 8) | length[1]));
        // The same limit for the body, so a client that stalls after the length cannot hold
        // the connection for ever.
        if (!message.empty() &&
            !co_await read_within(c, asio::buffer(message), options.read_timeout))
            break;
        c->waiting = false;
        DnsStep step = handler.step(message);
        Result<Bytes> reply = fail("sin respuesta");
        if (step.reply) {
            reply = std::move(*step.reply);
        } else if (step.rest) {
            reply = co_await step.rest();
        }
        if (c->closing || !reply || reply->size() > kMaxTcpMessage) break;
        Bytes framed;
        framed.reserve(reply->size() + 2);
        framed.push_back(static_cast<std::uint8_t>(reply->size() >> 8));
        framed.push_back(static_cast<std::uint8_t>(reply->size() & 0xFF));
        framed.insert(framed.end(), reply->begin(), reply->end());
        auto [write_ec, written] =
            co_await asio::async_write(c->socket, asio::buffer(framed), tuple);
        if (write_ec || written != framed.size()) break;
    }
    if (registry) registry->leave(*c);
    // The one close of this connection, on its own executor.
    c->timer.cancel();
    boost::system::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
}

}  // namespace

asio::awaitable<void> handle_tcp_connection(tcp::socket connection, DnsHandler handler,
                                            TcpListenerOptions options) {
    auto c =
        std::make_shared<Connection>(std::move(connection), co_await asio::this_coro::executor);
    co_await serve_connection(std::move(c), std::move(handler), options, nullptr);
}

asio::awaitable<Error> serve_bound_tcp(std::shared_ptr<tcp::acceptor> acceptor, DnsHandler handler,
                                       TcpListenerOptions options) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    auto executor = co_await asio::this_coro::executor;
    auto registry = std::make_shared<Registry>(options.max_connections);
    while (true) {
        // Each connection gets its own strand; only this loop ever touches the acceptor.
        asio::any_io_executor strand = asio::make_strand(executor);
        auto [ec, connection] = co_await acceptor->async_accept(strand, tuple);
        if (ec) {
            if (!accept_error_is_transient(ec) || !acceptor->is_open())
                co_return fail(os_error_text(ec), ec.value());
            if (ec == asio::error::no_descriptors) registry->evict_oldest_waiting();
            asio::steady_timer pause(executor, options.accept_retry_pause);
            co_await pause.async_wait(tuple);
            continue;
        }
        auto c = std::make_shared<Connection>(std::move(connection), strand);
        if (!registry->admit(c)) {
            // Every connection is busy on a query: this one is closed before it is served.
            asio::post(strand, [c] {
                boost::system::error_code ignored;
                c->socket.close(ignored);
            });
            continue;
        }
        asio::co_spawn(strand, serve_connection(std::move(c), handler, options, registry),
                       asio::detached);
    }
}

asio::awaitable<Error> serve_dns_tcp(DnsHandler handler, std::string address,
                                     TcpListenerOptions options) {
    auto acceptor = bind_dns_tcp(co_await asio::this_coro::executor, address);
    if (!acceptor) co_return std::move(acceptor).error();
    co_return co_await serve_bound_tcp(std::move(*acceptor), std::move(handler), options);
}

asio::awaitable<void> tcp_listener_task(DnsHandler handler, std::ostream& err,
                                        std::string address) {
    const Error error = co_await serve_dns_tcp(std::move(handler), address);
    err << "[korin-selden] no se pudo escuchar DNS TCP: " << error.full() << "\n";
}

asio::awaitable<void> tcp_listener_task(DnsHandler handler) {
    return tcp_listener_task(std::move(handler), std::cerr);
}

}  // namespace ks
