// One running instance per user session: the first instance holds the instance lock and
// listens on the hand-over endpoint; a later launch hands its record over and ends. The lock
// dies with its process, so a crash leaves nothing that blocks the next start.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "core/handover.h"
#include "platform/single_instance.h"

namespace ksd {

class SingleInstance {
  public:
    /// Lock and endpoint named from the application identifier.
    explicit SingleInstance(std::string_view identifier);

    /// Tries to become the first instance. True: this process owns the lock (call listen).
    /// False: another instance runs (call hand_over, then end).
    ks::Result<bool> acquire();

    /// As a later launch: looks for the endpoint up to `attempts` times `pause_ms` apart, then
    /// sends `record` and waits up to `wait_ms` for the first instance to take it. Never
    /// blocks longer, whatever state the first instance is in.
    ks::Result<void> hand_over(const Handover& record, int attempts = 40, int pause_ms = 25,
                               int wait_ms = 10'000);

    /// As the first instance, on the user-interface thread: every record handed over from now
    /// on reaches `on_record` on this thread while its event loop runs.
    ks::Result<void> listen(platform::RecordCallback on_record);

  private:
    std::string identifier_;
    platform::InstanceEndpoint endpoint_;
};

}  // namespace ksd
