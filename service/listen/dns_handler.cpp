#include "listen/dns_handler.h"

#include "proxy/handle_query.h"

namespace ks {

DnsHandler state_handler(std::shared_ptr<DnsState> state) {
    DnsLocalAnswer local = [state](ByteSpan message) { return answer_locally(*state, message); };
    return {[state = std::move(state)](Bytes message) {
                return handle_query(state, std::move(message));
            },
            std::move(local)};
}

std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace ks
