/*
 * Turns on address reuse for an acceptor, returning any failure as a code instead of throwing.
 */
#include "platform/listen_port.h"

namespace ks::platform {

boost::system::error_code claim_listen_port(boost::asio::ip::tcp::acceptor& acceptor) {
    boost::system::error_code ec;
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    return ec;
}

}  // namespace ks::platform
