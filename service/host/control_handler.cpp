/*
 * Answers service-manager control codes on the dispatcher thread by signalling the HandlerState
 * passed as context, and returns at once.
 */
#include "host/control_handler.h"

#include "platform/service_manager.h"

namespace ks {

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t /*event_type*/,
                                      void* /*event_data*/, void* context) {
    auto& state = *static_cast<HandlerState*>(context);
    switch (control) {
        case platform::kServiceControlStop:
            // Only Stop records this flag, stored before the stop is requested, so afterwards a
            // Stop can be told apart from a Shutdown.
            state.stop_requested.store(true, std::memory_order_seq_cst);
            state.stop.request_stop();
            return 0;
        case platform::kServiceControlShutdown:
            state.stop.request_stop();
            return 0;
        case platform::kServiceControlInterrogate:
            return 0;
        default:
            return platform::kErrorCallNotImplemented;
    }
}

}  // namespace ks
