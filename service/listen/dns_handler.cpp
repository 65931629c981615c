/*
 * Formats a Boost error as its message plus the numeric code.
 */
#include "listen/dns_handler.h"

namespace ks {

std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace ks
