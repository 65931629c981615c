#include "listen/dns_handler.h"

#include "proxy/handle_query.h"

namespace ks {

DnsHandler state_handler(std::shared_ptr<DnsState> state) {
    return [state = std::move(state)](Bytes message) {
        return handle_query(state, std::move(message));
    };
}

std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace ks
