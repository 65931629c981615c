// The file-system facts and calls that differ between operating systems: where the data folder
// lives by default, owner-only folders and files, single-write appends, atomic replacement and
// an exclusive lock that other processes honour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ks::platform {

/// Where the data folder goes when `KS_DATA_DIR` is not set: the environment variable naming the
/// machine-wide program-data folder (empty when the system has none), the folder to use when
/// that variable is unset, and the path separator that joins it with "KorinSelden".
struct DataDirDefaults {
    std::string_view program_data_variable;
    std::string_view program_data_fallback;
    char separator;
};

/// This system's defaults ("ProgramData", "C:\\ProgramData", '\\' on Windows; no variable,
/// "/var/lib", '/' here).
DataDirDefaults data_dir_defaults();

/// The raw value of an environment variable, or absent when it is unset.
std::optional<std::string> environment_variable(const std::string& name);

/// A file-system error: the system's message, " (os error ", the code and ")", with its cause
/// (a missing file or folder is ErrorCause::not_found).
Error os_error(int code);

/// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

/// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

/// A file's last-modified time as a Windows file time: 100-nanosecond units since 1601-01-01
/// UTC, read whole (GetFileAttributesExW on Windows; the nanosecond time here, cut to 100 ns).
Result<std::int64_t> modified_file_time(const std::filesystem::path& path);

/// Creates a folder and its missing parents, each readable only by its owner (0700 here; SYSTEM
/// and Administrators on Windows). Existing parents are left as they are; `dir` itself, when it
/// exists, is narrowed to owner-only as well.
Result<void> create_private_dirs(const std::filesystem::path& dir);

/// The entries of a folder that a take-back reaches: files the service keeps, by name, at its
/// top, and folders taken whole (everything in them, to a bounded depth). Nothing else in the
/// folder is touched.
struct KeptEntries {
    std::span<const std::string_view> files;
    std::span<const std::string_view> folders;
};

/// What a take-back could not finish: the first entry it could not take, its error preceded by
/// the entry's path relative to the folder (none when the folder itself could not be narrowed).
struct TakeBackOutcome {
    std::optional<Error> first_failure;
};

/// Makes an existing folder this service's alone, with the entries of `kept` in it: owned by the
/// service's account (this process's user here; the Administrators group on Windows unless
/// SYSTEM already owns it) and owner-only (0700 folders and 0600 files here; the protected
/// SYSTEM and Administrators DACL on Windows). Other entries of the folder are left exactly as
/// they are: not walked, not narrowed, not removed.
///
/// Links are never followed and no file's data is ever lost. Of the kept entries:
/// - a regular file with a second name (a hard link made to a file elsewhere) gets a file of its
///   own: its content is copied into a new private file beside it, which is renamed onto the
///   name; the other name keeps its file unchanged;
/// - what holds none of the service's data is removed: a symbolic link, a junction or other
///   name-surrogate reparse point, a device, a FIFO, a socket (a reparse point that holds data,
///   such as a deduplicated file, is a regular file on Windows);
/// - a folder where a kept file goes, or a file where a kept folder goes, is left alone and
///   reported.
/// Every step works relative to the open folder (descriptors here, handles on Windows), so an
/// entry swapped in while the walk runs is never followed.
///
/// Fails only when `dir` cannot be made or opened at all. When `dir` itself is a link, the link
/// is removed and an empty private folder made in its place; a missing `dir` is made. Past that,
/// the walk goes on beyond an entry it cannot take, secures what it can, and returns the first
/// failure in the outcome.
Result<TakeBackOutcome> make_private_tree(const std::filesystem::path& dir,
                                          const KeptEntries& kept);

/// Writes a whole file, created or truncated, readable only by its owner, whether or not it
/// existed. A link in its place (a symbolic link; a junction or other name-surrogate reparse
/// point on Windows) is not followed, and neither is a folder written over: the write fails.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

/// Appends bytes to a file in one write call, creating it when missing; the file is owner-only
/// afterwards. A link or a folder in its place fails the append, as for `write_private_file`.
Result<void> append_private_file(const std::filesystem::path& path, std::string_view bytes);

/// Moves `from` onto `to`, replacing `to` in one step.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// An exclusive lock on a lock file, released when this object goes away.
class FileLock {
  public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    friend Result<FileLock> lock_file(const std::filesystem::path& path);
    explicit FileLock(long long handle) : handle_(handle) {}
    long long handle_ = -1;
};

/// Waits for and takes the exclusive lock of `path` (created owner-only when missing). Other
/// processes taking the same lock wait until it is released.
Result<FileLock> lock_file(const std::filesystem::path& path);

}  // namespace ks::platform
