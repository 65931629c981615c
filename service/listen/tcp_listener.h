// The TCP side of the DNS front end: length-prefixed messages, one task per connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/result.h"
#include "listen/dns_handler.h"

namespace ks {

struct TcpListenerOptions {
    /// Limit on waiting for each message's length, and then for its body.
    std::chrono::milliseconds read_timeout{10000};
    /// Pause after an accept failure that may pass (out of descriptors and the like).
    std::chrono::milliseconds accept_retry_pause{200};
    /// Connections served at once. A connection accepted beyond it closes the one idle longest
    /// among those with no byte of a query received, or, when there is none, the one stalled
    /// longest on part of a query; when every one is answering a whole query, the new one is
    /// closed.
    std::size_t max_connections = 256;
};

/// Binds a TCP listener with a backlog of 128 (port 0 picks a free one).
Result<std::shared_ptr<boost::asio::ip::tcp::acceptor>> bind_dns_tcp(
    boost::asio::any_io_executor executor, const std::string& address);

/// Accepts until the acceptor fails for good (or is closed); each connection is served by a
/// task of its own on a strand of its own, which alone reads, writes, times out and closes it.
/// Returns that failure.
boost::asio::awaitable<Error> serve_bound_tcp(
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor, DnsHandler handler,
    TcpListenerOptions options = {});

/// Messages of one connection, answered in order. Ends on a read time-out, end of stream,
/// read or write error, a failed handler, or a reply too long for the 2-byte length; the
/// connection is closed once, when it ends. Run it on a strand (or a one-thread loop): the
/// time-out's cancel and the reads must not run in parallel.
boost::asio::awaitable<void> handle_tcp_connection(boost::asio::ip::tcp::socket connection,
                                                   DnsHandler handler,
                                                   TcpListenerOptions options = {});

/// Binds and serves; returns the bind or fatal accept error.
boost::asio::awaitable<Error> serve_dns_tcp(DnsHandler handler, std::string address,
                                            TcpListenerOptions options = {});

/// The listener the agent starts on 127.0.0.1:53 (address is for tests): on failure it writes
/// "[korin-selden] no se pudo escuchar DNS TCP: <error>" to err and ends.
boost::asio::awaitable<void> tcp_listener_task(DnsHandler handler, std::ostream& err,
                                               std::string address = "127.0.0.1:53");
boost::asio::awaitable<void> tcp_listener_task(DnsHandler handler);

}  // namespace ks
