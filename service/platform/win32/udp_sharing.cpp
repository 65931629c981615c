#include "platform/udp_sharing.h"

#include <winsock2.h>

namespace ks::platform {

// Windows lets any process bind a shared UDP port, so another program could take a share of the
// queries: the socket claims the port for itself instead, and the listener keeps one socket.
bool share_udp_port(boost::asio::ip::udp::socket& socket) {
    const BOOL on = TRUE;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on);
    return false;
}

}  // namespace ks::platform
