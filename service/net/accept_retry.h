// The one rule both local servers (the DNS TCP listener, the local API) follow when accept()
// fails: go on accepting after a pause of their own, or stop.
#pragma once

#include <boost/system/error_code.hpp>

namespace ks {

/// True for accept failures that leave the listening socket usable (no descriptors, no memory
/// or buffers, a connection that died before it was accepted, …): the server pauses and
/// accepts again instead of ending until the next restart. False once the socket is closed or
/// was never a listening socket.
bool accept_error_is_transient(const boost::system::error_code& ec);

}  // namespace ks
