// What the single instance needs from the system: a lock that dies with its process, a local
// hand-over endpoint that only the same user can reach, and connections to it whose every wait
// ends at a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "common/result.h"

namespace ksd::platform {

using Deadline = std::chrono::steady_clock::time_point;

/// One hand-over connection, closed with the object.
class HandoverConnection {
  public:
    explicit HandoverConnection(int handle) : handle_(handle) {}
    ~HandoverConnection();
    HandoverConnection(HandoverConnection&& other) noexcept;
    HandoverConnection& operator=(HandoverConnection&&) = delete;
    HandoverConnection(const HandoverConnection&) = delete;
    HandoverConnection& operator=(const HandoverConnection&) = delete;

    /// False when the peer is gone or the deadline passes first.
    bool send_all(std::span<const std::uint8_t> bytes, Deadline deadline);
    bool receive_all(std::span<std::uint8_t> bytes, Deadline deadline);

  private:
    int handle_;
};

/// The first instance's side: the instance lock and, once it is held, the endpoint.
class InstanceEndpoint {
  public:
    InstanceEndpoint(std::filesystem::path lock_path, std::filesystem::path endpoint_path);
    ~InstanceEndpoint();
    InstanceEndpoint(const InstanceEndpoint&) = delete;
    InstanceEndpoint& operator=(const InstanceEndpoint&) = delete;

    /// True: this process holds the lock and listens. False: another process holds the lock.
    ks::Result<bool> acquire();

    /// Becomes readable when a launch connects (watched by the shell's event loop).
    int listen_handle() const { return listen_fd_; }

    /// The next waiting connection; connections of another user are refused.
    ks::Result<HandoverConnection> accept();

  private:
    std::filesystem::path lock_path_, endpoint_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

/// A later launch's look for the endpoint at `endpoint_path`, never blocking longer than
/// `wait_ms`: nullopt when there is no endpoint or it takes no more connections (its queue is
/// full because the first instance hangs).
std::optional<HandoverConnection> connect_to_instance(const std::filesystem::path& endpoint_path,
                                                      int wait_ms);

}  // namespace ksd::platform
