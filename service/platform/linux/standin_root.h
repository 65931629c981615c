// The Linux stand-in's root folder: where it keeps the machine's registry and adapter table as
// files that tests read and edit. Given by KS_STANDIN_ROOT, else "/var/lib/KorinSelden-standin";
// it lies outside the data folder on purpose (it plays the machine, not the service).
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/linux/posix_files.h"

namespace ks::platform::standin {

inline constexpr const char* kDefaultRoot = "/var/lib/KorinSelden-standin";

/// The root folder, read from the environment at each call.
std::filesystem::path root();

/// The Windows code closest to a POSIX errno, for file and process failures (access problems
/// become 5, anything without a closer code 31).
std::uint32_t windows_code_for_errno(int err);

/// Reads a whole file of the stand-in. Failures carry the Windows code (a missing file is 2,
/// ErrorCause::not_found).
Result<std::string> read_machine_file(const std::filesystem::path& path);

/// Writes a whole file through a temporary sibling and a rename, creating the parent folder.
/// Failures carry the Windows code.
Result<void> replace_machine_file(const std::filesystem::path& path, const std::string& text);

/// Waits for and takes the exclusive lock of a lock file beside the stand-in's files (created
/// with its folder when missing), held while the descriptor lives, so that the service and a
/// command process started beside it never interleave their updates. A lock that cannot be
/// taken is an error (its Windows code and message); nothing runs unlocked.
[[nodiscard]] Result<posix::UniqueFd> hold_lock(const std::filesystem::path& lock_path);

}  // namespace ks::platform::standin
