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
    // Where a connection is between two of its client's queries, as the cap sees it.
    enum Stage : int {
        waiting = 0,  // nothing of a query received: evicted first, idle longest first
        partial = 1,  // part of a query received: evicted only when no connection waits
        busy = 2,     // a whole query received, its answer being made or written: never
    };

    // On the executor: the connection did something (bytes of a query arrived, an answer went
    // out) and is now at `now`.
    void active(Stage now) {
        last_activity.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                            std::memory_order_relaxed);
        stage.store(now, std::memory_order_release);
    }

    std::uint64_t reads = 0;  // numbers each timed read, so a late time-out cancels nothing
    bool reading = false;     // a timed read is pending
    bool closing = false;     // evicted: end at the next step
    bool ended = false;       // served to its end and closed
    // Read by the accepting side when it looks for a connection to evict, together with the
    // time of its last activity (its acceptance, at first).
    std::atomic<int> stage{waiting};
    std::atomic<std::chrono::steady_clock::rep> last_activity{
        std::chrono::steady_clock::now().time_since_epoch().count()};
    // Place in the registry; both guarded by the registry's mutex.
    std::list<std::shared_ptr<Connection>>::iterator place;
    bool listed = false;
};

// The open connections, so that the accepting side can enforce the cap. At the cap, the one to
// go is the connection idle longest among those with nothing of a query received: a client
// that keeps sending queries stays, whenever it opened its connection, while connections that
// opened and then said nothing are closed first. Only when every connection holds part of a
// query does the one stalled longest go (else a byte on each of 256 connections would shut
// every other client out until their time limits); one whose query is whole, being answered,
// never goes.
class Registry : public std::enable_shared_from_this<Registry> {
  public:
    explicit Registry(std::size_t max) : max_(std::max<std::size_t>(max, 1)) {}

    // Lists a new connection, evicting one when the cap is reached; false when every listed
    // connection is busy on a query (the new one is then closed).
    bool admit(const std::shared_ptr<Connection>& c) {
        Choice evicted;
        {
            std::lock_guard lock(mutex_);
            if (open_.size() >= max_) {
                evicted = take_idle_longest();
                if (!evicted.connection) return false;
            }
            c->place = open_.insert(open_.end(), c);
            c->listed = true;
        }
        if (evicted.connection) evict(evicted);
        return true;
    }

    // Frees a descriptor when accepting ran out of them.
    void evict_idle_longest() {
        Choice evicted;
        {
            std::lock_guard lock(mutex_);
            evicted = take_idle_longest();
        }
        if (evicted.connection) evict(evicted);
    }

    void leave(Connection& c) {
        std::lock_guard lock(mutex_);
        if (!c.listed) return;
        open_.erase(c.place);
        c.listed = false;
    }

  private:
    struct Choice {
        std::shared_ptr<Connection> connection;
        int stage = Connection::waiting;
        std::chrono::steady_clock::rep last_activity = 0;
    };

    // On the chosen connection's executor, where its state is current: a connection that has
    // moved on since it was chosen (bytes of a query arrived, read or still in the system's
    // buffer) stays, and is listed again; the cap is then passed by one until something ends.
    void evict(Choice chosen) {
        auto c = chosen.connection;
        asio::post(c->executor, [self = shared_from_this(), chosen = std::move(chosen), c] {
            if (c->ended) return;
            const int stage = c->stage.load(std::memory_order_acquire);
            bool go = false;
            if (chosen.stage == Connection::waiting) {
                boost::system::error_code ec;
                const std::size_t pending = c->socket.available(ec);
                go = stage == Connection::waiting && (ec || pending == 0);
            } else {
                go = stage == chosen.stage &&
                     c->last_activity.load(std::memory_order_relaxed) == chosen.last_activity;
            }
            if (go) {
                c->stop();
                return;
            }
            std::lock_guard lock(self->mutex_);
            if (!c->listed) {
                c->place = self->open_.insert(self->open_.end(), c);
                c->listed = true;
            }
        });
    }

    // Under the mutex: the connection to evict, out of the list, or none.
    Choice take_idle_longest() {
        for (const int stage : {Connection::waiting, Connection::partial}) {
            auto chosen = open_.end();
            std::chrono::steady_clock::rep since = 0;
            for (auto it = open_.begin(); it != open_.end(); ++it) {
                if ((*it)->stage.load(std::memory_order_acquire) != stage) continue;
                const auto last = (*it)->last_activity.load(std::memory_order_relaxed);
                if (chosen == open_.end() || last < since) {
                    chosen = it;
                    since = last;
                }
            }
            if (chosen == open_.end()) continue;
            Choice choice{*chosen, stage, since};
            open_.erase(chosen);
            choice.connection->listed = false;
            return choice;
        }
        return {};
    }

    std::mutex mutex_;
    std::size_t max_;
    std::list<std::shared_ptr<Connection>> open_;
};

// Reads exactly buffer's size within limit (or, with `some`, whatever first arrives); returns
// the number of bytes read, 0 on time-out, end of stream, error or stop.
asio::awaitable<std::size_t> read_within(const std::shared_ptr<Connection>& c,
                                         asio::mutable_buffer buffer,
                                         std::chrono::milliseconds limit, bool some = false) {
    const std::uint64_t number = ++c->reads;
    c->reading = true;
    c->timer.expires_after(limit);
    c->timer.async_wait([c, number](boost::system::error_code ec) {
        if (ec || c->reads != number || !c->reading) return;
        boost::system::error_code ignored;
        c->socket.cancel(ignored);  // the read ends with operation_aborted; nothing is closed
    });
    auto [ec, n] =
        some ? co_await c->socket.async_read_some(buffer, asio::as_tuple(asio::use_awaitable))
             : co_await asio::async_read(c->socket, buffer, asio::as_tuple(asio::use_awaitable));
    c->reading = false;
    c->timer.cancel();
    const bool done = !ec && n > 0 && (some || n == buffer.size()) && !c->closing;
    co_return done ? n : 0;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> c, DnsHandler handler,
                                       TcpListenerOptions options,
                                       std::shared_ptr<Registry> registry) {
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    while (!c->closing) {
        std::array<std::uint8_t, 2> length;
        // The length's first byte ends the wait: from then on the connection holds part of a
        // query.
        const std::size_t first =
            co_await read_within(c, asio::buffer(length), options.read_timeout, true);
        if (first == 0) break;
        c->active(Connection::partial);
        if (first < length.size() &&
            co_await read_within(c, asio::buffer(length.data() + first, length.size() - first),
                                 options.read_timeout) == 0)
            break;
        Bytes message(static_cast<std::size_t>((length[0] << 8) | length[1]));
        // The same limit for the body, so a client that stalls after the length cannot hold
        // the connection for ever.
        if (!message.empty() &&
            co_await read_within(c, asio::buffer(message), options.read_timeout) == 0)
            break;
        c->active(Connection::busy);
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
        c->active(Connection::waiting);
    }
    c->ended = true;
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
            if (ec == asio::error::no_descriptors) registry->evict_idle_longest();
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
