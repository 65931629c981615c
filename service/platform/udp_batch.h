// Reading and sending UDP datagrams many per system call where the system offers it, one at a
// time where it does not. The socket must be in non-blocking mode: neither call ever waits.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <span>

namespace ks::platform {

/// Most datagrams one call reads or sends.
inline constexpr std::size_t kDatagramBatch = 32;

/// Where a datagram read sits: the first `size` bytes of its slot, sent by `peer`.
struct ReceivedDatagram {
    std::size_t size = 0;
    boost::asio::ip::udp::endpoint peer;
};

/// A datagram to send.
struct OutgoingDatagram {
    std::span<const std::uint8_t> bytes;
    boost::asio::ip::udp::endpoint peer;
};

/// Reads the datagrams already waiting, at most out.size() and kDatagramBatch, the i-th into
/// bytes [i * slot, (i + 1) * slot) of `buffer` (longer ones are cut). Returns how many were
/// read; 0 with `ec` set when none was: would_block when none waits, another error when the
/// first read failed.
std::size_t receive_datagrams(boost::asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer,
                              std::size_t slot, std::span<ReceivedDatagram> out,
                              boost::system::error_code& ec);

/// Sends every datagram to its peer, in order; one that cannot be sent (a full send buffer
/// included) is skipped.
void send_datagrams(boost::asio::ip::udp::socket& socket,
                    std::span<const OutgoingDatagram> datagrams);

}  // namespace ks::platform
