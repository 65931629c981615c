// The file primitives every file of the Linux backend builds on (the service's own files and
// the stand-in's machine files alike): an owned descriptor, a complete write, an exclusive lock
// and an atomic replace. Failures carry the errno as their code.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace ks::platform::posix {

/// A descriptor closed when this object goes away (closing also releases a flock).
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    /// Gives the descriptor up to the caller.
    int release() { return std::exchange(fd_, -1); }
    /// Closes now, ignoring the result.
    void reset();
    /// Closes now and reports a failed close (a write-back error shows up here).
    Result<void> close();

  private:
    int fd_ = -1;
};

/// The last errno as an error of this backend.
Error last_error();

/// Writes everything, resuming after partial writes and signals.
Result<void> write_all(int fd, std::string_view bytes);

/// Waits for and takes the exclusive lock of `path`, created with `mode` when missing; a link
/// at the name is not followed (the call fails). A lock file that may not be opened for writing
/// is locked through a read-only descriptor.
Result<UniqueFd> lock_exclusive(const std::filesystem::path& path, mode_t mode);

/// Replaces `path` in one step: the bytes go to a temporary sibling (created with `mode`),
/// flushed to disk, then renamed over it, so a reader in another process sees the old content
/// or the new one, never half. The temporary file is removed on failure.
Result<void> replace_atomically(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode);

}  // namespace ks::platform::posix
