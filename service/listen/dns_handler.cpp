#include "listen/dns_handler.h"

#include "proxy/handle_query.h"

namespace ks {

DnsHandler state_handler(std::shared_ptr<DnsState> state) {
    return DnsHandler::from_entry([state = std::move(state)](ByteSpan message) {
        QueryStep planned = plan_query(state, message);
        DnsStep step{std::move(planned.reply), {}};
        if (planned.pending)
            step.rest = [pending = std::make_shared<PendingQuery>(std::move(*planned.pending))] {
                return finish_query(std::move(*pending));
            };
        return step;
    });
}

std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace ks
