// The service's control handler and the state it shares with the service main function.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "host/stop_signal.h"

namespace ks {

/// Shared by the handler (dispatcher thread) and the service main function (service thread).
/// Owned by the service main function, which keeps it alive until after its STOPPED report.
struct HandlerState {
    /// Set by a Stop before the signal fires; read only after the agent has returned.
    std::atomic<bool> stop_requested{false};
    /// Guards the sender's slot; held only while the sender is taken out and fired.
    std::mutex slot_mutex;
    /// Empty once fired: a later Stop or Shutdown fires nothing.
    std::optional<StopSender> sender;
};

/// The handler registered with the service manager (context: a HandlerState). Stop sets the
/// flag and fires the signal; Shutdown only fires it; Interrogate answers 0 and reports
/// nothing; every other code is refused with 120. Returns at once, never waiting for the agent.
std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type,
                                      void* event_data, void* context);

}  // namespace ks
