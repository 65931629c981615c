// The Linux stand-in's root folder: where it keeps the machine's registry and adapter table as
// files that tests read and edit. Given by KS_STANDIN_ROOT, else "/var/lib/KorinSelden-standin";
// it lies outside the data folder on purpose (it plays the machine, not the service).
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace ks::platform::standin {

inline constexpr const char* kDefaultRoot = "/var/lib/KorinSelden-standin";

/// The root folder, read from the environment at each call.
std::filesystem::path root();

/// The Windows code that a file-system errno stands for (access problems become 5).
std::uint32_t windows_code_for_errno(int err);

/// Reads a whole file. A missing file gives nullopt-like empty with `exists` false.
struct FileRead {
    bool exists = false;
    std::string text;
    std::uint32_t code = 0;  // Windows code of a read failure, 0 on success or absence
};
FileRead read_file(const std::filesystem::path& path);

/// Writes a whole file through a temporary sibling and a rename, creating the parent folder.
/// Returns 0 or the Windows code of the failure.
std::uint32_t replace_file(const std::filesystem::path& path, const std::string& text);

/// An exclusive lock on a lock file beside the stand-in's files, held for the object's life, so
/// that the service and a command process started beside it never interleave their updates.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& lock_path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    /// 0 when the lock is held, else the Windows code of the failure.
    std::uint32_t code() const { return code_; }

  private:
    int fd_ = -1;
    std::uint32_t code_ = 0;
};

}  // namespace ks::platform::standin
