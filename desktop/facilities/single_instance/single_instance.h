// One running instance per user session: the first instance holds the instance lock and
// listens on the hand-over endpoint; a later launch hands its record over and ends. The lock
// dies with its process, so a crash leaves nothing that blocks the next start.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "core/handover.h"
#include "platform/single_instance.h"

namespace ksd {

class SingleInstance {
  public:
    /// Lock and endpoint named from the application identifier inside `runtime_dir`.
    SingleInstance(const std::filesystem::path& runtime_dir, std::string_view identifier);

    /// Tries to become the first instance. True: this process owns the lock and its endpoint
    /// is open (see listen_handle). False: another instance runs.
    ks::Result<bool> acquire();

    /// As a later launch: looks for the endpoint up to `attempts` times `pause_ms` apart, then
    /// sends `record` and waits for the first instance to take it, both within one deadline of
    /// `wait_ms`. Never blocks longer, whatever state the first instance is in.
    ks::Result<void> hand_over(const Handover& record, int attempts = 40, int pause_ms = 25,
                               int wait_ms = 10'000);

    /// The endpoint's handle of the first instance (watched by the shell's event loop).
    int listen_handle() const { return endpoint_.listen_handle(); }

    /// Accepts one connection and reads its record; peers of another user are refused.
    ks::Result<Handover> accept_one();

  private:
    std::filesystem::path endpoint_path_;
    platform::InstanceEndpoint endpoint_;
};

}  // namespace ksd
