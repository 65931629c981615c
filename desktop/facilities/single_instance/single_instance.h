// One running instance per user session: the first instance holds a lock file and listens on
// a Unix socket in the user's runtime folder; a later launch hands its record over and ends.
// The lock dies with its process, so a crash leaves nothing that blocks the next start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.h"
#include "core/handover.h"

namespace ksd {

class SingleInstance {
  public:
    /// Paths derived from the application identifier inside `runtime_dir`.
    SingleInstance(std::filesystem::path runtime_dir, std::string_view identifier);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Tries to become the first instance. True: this process owns the lock and its listening
    /// socket is open (see listen_fd). False: another instance runs.
    ks::Result<bool> acquire();

    /// As a later launch: looks for the endpoint up to `attempts` times `pause_ms` apart, sends
    /// `record` and waits up to `wait_ms` for the first instance to take it.
    ks::Result<void> hand_over(const Handover& record, int attempts = 40, int pause_ms = 25,
                               int wait_ms = 10'000);

    /// The listening socket of the first instance (watched by the shell's event loop).
    int listen_fd() const { return listen_fd_; }

    /// Accepts one connection and reads its record; peers of another user are refused.
    ks::Result<Handover> accept_one();

    /// The user's runtime folder ($XDG_RUNTIME_DIR, else an owner-only folder under /tmp).
    static ks::Result<std::filesystem::path> default_runtime_dir();

  private:
    std::filesystem::path lock_path_, socket_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

}  // namespace ksd
