#include "net/accept_retry.h"

#include <boost/asio/error.hpp>

namespace ks {

bool accept_error_is_transient(const boost::system::error_code& ec) {
    // Closed or never opened: the server is done. Anything else concerns one connection or one
    // moment, not the listening socket.
    namespace e = boost::asio::error;
    return ec != e::operation_aborted && ec != e::bad_descriptor && ec != e::invalid_argument &&
           ec != e::not_socket;
}

}  // namespace ks
