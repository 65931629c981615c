// How a listening TCP socket claims its port.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace ks::platform {

/// Call between open and bind. Here SO_REUSEADDR, so that a restarted service binds at once
/// while its old connections linger; on Windows, where SO_REUSEADDR would let another program
/// bind the same port and take the connections, SO_EXCLUSIVEADDRUSE instead.
boost::system::error_code claim_listen_port(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace ks::platform
