// One DNS exchange over UDP, hardened against spoofed answers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>

#include "common/result.h"
#include "dns/message.h"

namespace ks {

/// Largest datagram accepted as a reply; a longer one would be cut and counts as a failure.
inline constexpr std::size_t kUdpReplyMax = 4096;

/// Sends message from a fresh socket connected to server, so datagrams from any other
/// address never reach it, and returns the first datagram whose ID equals the message's;
/// others are ignored until timeout, counted from the end of the send, runs out.
boost::asio::awaitable<Result<Bytes>> udp_exchange(boost::asio::ip::udp::endpoint server,
                                                   Bytes message,
                                                   std::chrono::milliseconds timeout);

}  // namespace ks
