// Several UDP sockets of this process on one address and port, each read by its own thread,
// with the system spreading the clients between them.
#pragma once

#include <boost/asio/ip/udp.hpp>

namespace ks::platform {

/// Lets sockets of the same user bind the address the open socket is about to bind. Call
/// before bind; false where the system cannot share a UDP port safely, and then only one
/// socket is used.
bool share_udp_port(boost::asio::ip::udp::socket& socket);

}  // namespace ks::platform
