// The service's control handler and the state it shares with the service main function.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>

namespace ks {

/// Shared by the handler (dispatcher thread) and the service main function (service thread).
/// Owned by the service main function, which keeps it alive until after its STOPPED report.
struct HandlerState {
    /// Set by a Stop before the signal fires; read only after the agent has returned.
    std::atomic<bool> stop_requested{false};
    /// The agent's stop: requested once; a later Stop or Shutdown changes nothing more.
    std::stop_source stop;
};

/// The handler registered with the service manager (context: a HandlerState). Stop sets the
/// flag and requests the stop; Shutdown only requests it; Interrogate answers 0 and reports
/// nothing; every other code is refused with 120. Returns at once, never waiting for the agent.
std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type,
                                      void* event_data, void* context);

}  // namespace ks
