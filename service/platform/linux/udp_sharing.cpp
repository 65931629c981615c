#include "platform/udp_sharing.h"

#include <sys/socket.h>

namespace ks::platform {

// The kernel only lets sockets of the same effective user join the group, so another
// (unprivileged) program cannot take a share of the queries.
bool share_udp_port(boost::asio::ip::udp::socket& socket) {
    const int on = 1;
    return ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

}  // namespace ks::platform
