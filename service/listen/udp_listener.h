// The UDP side of the DNS front end: one socket per address, one task per datagram.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <iosfwd>
#include <memory>
#include <string>

#include "common/result.h"
#include "listen/dns_handler.h"

namespace ks {

/// Bytes read per datagram; the buffer is reused for every datagram.
inline constexpr std::size_t kUdpReceiveBuffer = 4096;

/// Binds a UDP socket to address ("127.0.0.1:53", "[::1]:53"; port 0 picks a free one).
Result<std::shared_ptr<boost::asio::ip::udp::socket>> bind_dns_udp(
    boost::asio::any_io_executor executor, const std::string& address);

/// Serves a bound socket until it is closed: each datagram is answered by a task of its own
/// on the caller's executor, so a slow upstream never holds up receiving. The reply is sent
/// whole, as the handler returned it; a failed handler sends nothing.
boost::asio::awaitable<void> serve_bound_udp(std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                             DnsHandler handler);

/// The listener the agent starts per address: on a bind failure it writes
/// "[korin-selden] no se pudo escuchar DNS UDP en <address>: <error>" to err and ends.
boost::asio::awaitable<void> udp_listener_task(DnsHandler handler, std::string address,
                                               std::ostream& err);
boost::asio::awaitable<void> udp_listener_task(DnsHandler handler, std::string address);

}  // namespace ks
