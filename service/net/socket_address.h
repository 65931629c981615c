// Socket addresses written as "1.2.3.4:53" or "[::1]:53".
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ks {

struct SocketAddress {
    boost::asio::ip::address address;
    std::uint16_t port = 0;
};

/// Reads "a.b.c.d:port" or "[v6]:port" (port 1-65535, or 0 when allow_port_zero); nullopt
/// for anything else, host names included.
std::optional<SocketAddress> parse_socket_address(std::string_view text,
                                                  bool allow_port_zero = false);

}  // namespace ks
