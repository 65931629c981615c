#include "host/control_handler.h"

#include "platform/service_manager.h"

namespace ks {

namespace {

void fire_stop_signal(HandlerState& state) {
    std::lock_guard lock(state.slot_mutex);
    if (!state.sender) return;
    std::optional<StopSender> sender = std::move(state.sender);
    state.sender.reset();
    sender->send();
}

}  // namespace

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t /*event_type*/,
                                      void* /*event_data*/, void* context) {
    auto& state = *static_cast<HandlerState*>(context);
    switch (control) {
        case platform::kServiceControlStop:
            state.stop_requested.store(true, std::memory_order_seq_cst);
            fire_stop_signal(state);
            return 0;
        case platform::kServiceControlShutdown:
            fire_stop_signal(state);
            return 0;
        case platform::kServiceControlInterrogate:
            return 0;
        default:
            return platform::kErrorCallNotImplemented;
    }
}

}  // namespace ks
