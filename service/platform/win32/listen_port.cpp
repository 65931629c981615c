/*
 * Claims exclusive use of the acceptor's address, so no other socket can bind the same port;
 * failure returns the Winsock error code.
 */
#include "platform/listen_port.h"

#include <winsock2.h>

namespace ks::platform {

boost::system::error_code claim_listen_port(boost::asio::ip::tcp::acceptor& acceptor) {
    const BOOL on = TRUE;
    // The acceptor must already be open, or its native handle holds no socket and this call fails.
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return boost::system::error_code(::WSAGetLastError(), boost::system::system_category());
    return {};
}

}  // namespace ks::platform
