// The file-system facts and calls that differ between operating systems: where the data folder
// lives by default, owner-only folders and files, single-write appends, atomic replacement and
// an exclusive lock that other processes honour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
/// and Administrators on Windows). Existing parents are left as they are. `dir` itself, when it
/// exists, is opened as itself and narrowed to owner-only as well; a link in its place (a
/// symbolic link; a junction or other name-surrogate reparse point on Windows) is never followed:
/// the call fails with "hay un enlace en el lugar de la carpeta", and a file there fails it too.
Result<void> create_private_dirs(const std::filesystem::path& dir);

/// The names the service keeps in one folder: `data` holds what the service cannot do without
/// (carried from a folder set aside when they are files of its own), `working` its temporaries
/// and locks (only checked in place, never carried).
struct KeptNames {
    std::span<const std::string_view> data;
    std::span<const std::string_view> working;
};

/// A folder the service keeps inside its data folder, with the names it keeps there.
struct KeptFolder {
    std::string_view name;
    KeptNames names;
};

/// Everything the service keeps in its data folder, and the largest file it carries.
struct DataFolderLayout {
    KeptNames top;
    std::span<const KeptFolder> folders;
    std::uint64_t max_file_bytes;
};

/// How a start came to have its data folder.
struct DataFolderTaken {
    /// Where each entry found at the name was moved aside, in the same parent, because it was not
    /// the service's own: first what stood there at the look, then anything that took the name
    /// again before the fresh folder was made (empty when the folder was used in place or the
    /// name was free).
    std::vector<std::filesystem::path> moved_aside;
    /// What was seen and left: a kept name of the wrong kind in the service's own folder, or a
    /// kept entry of the folder set aside that was not carried; each names the entry (relative
    /// to the folder, "/" between its parts) and the reason.
    std::vector<Error> left;
};

/// Called after each entry at the name is set aside, before the fresh folder is made (tests
/// take the name again there).
using AfterSetAside = std::function<void()>;

/// Has the data folder `dir` at a start: the service's own folder is used in place, anything
/// else at the name is never adopted.
///
/// Its own: the folder itself (not a link), owned by the service's account and private (this
/// process's user and no group or other bits here; SYSTEM or the Administrators as owner and
/// exactly the protected SYSTEM-and-Administrators DACL on Windows). In it, only the kept names
/// are looked at, relative to the folder's descriptor or handle: a link or another entry without
/// data (a device, FIFO or socket) there is removed, never followed; an entry of the wrong kind
/// (a folder where a file is kept, or the reverse) is left and reported. Nothing else is read.
///
/// Anything else at the name: a link is removed; a folder, file or other entry is renamed aside,
/// in the same parent, to the name followed by ".ajena-", `stamp`, "-" and random letters that
/// nobody can name beforehand, and left there exactly as it was. A fresh folder is made private
/// in the call that creates it; should the name be taken again first, that newcomer is set aside
/// too, a few times over. Into the fresh folder go the `data` names of the layout that are the
/// service's own files in the folder first set aside, each judged on a descriptor or handle to
/// the file itself, opened without following links and before any read of its data: a regular
/// file with one name, owned by the service's account and writable by nobody else (no group or
/// other write bit here; on Windows no reparse point, and a DACL that grants no write, append,
/// delete, WRITE_DAC or WRITE_OWNER right to anyone but SYSTEM and the Administrators), up to
/// `max_file_bytes`; the data copied is read from that very file, with its modified time.
/// Everything else stays in the folder set aside, reported with its reason. Copied, never
/// moved: nothing the folder's maker still holds reaches the new folder.
///
/// Fails, with what stood in the way, when no private folder could be had at the name: the
/// rename or the removal refused, the fresh folder not made. The caller then uses nothing under
/// the name for that run. Missing parents are made owner-only; existing ones are left as they
/// are.
Result<DataFolderTaken> take_data_folder(const std::filesystem::path& dir,
                                         const DataFolderLayout& layout, std::string_view stamp,
                                         const AfterSetAside& after_set_aside = {});

/// Whether `dir` is now the service's own folder, by the rule of `take_data_folder` (read only:
/// nothing is changed). Once it is, nobody but the service's account can move it away.
bool is_own_data_folder(const std::filesystem::path& dir);

/// For the one-shot commands that write into the data folder: whether the folder at `dir` is the
/// service's own. When nothing is at the name, the fresh private folder is made first (missing
/// parents owner-only), as `take_data_folder` makes it; anything else there is neither changed
/// nor used, and gives false. Fails when the folder could not be made or looked at.
Result<bool> own_or_fresh_data_folder(const std::filesystem::path& dir);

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

/// Waits for and takes the exclusive lock of `path` (created owner-only when missing). A link in
/// its place is not followed: the call fails. Other processes taking the same lock wait until it
/// is released.
Result<FileLock> lock_file(const std::filesystem::path& path);

}  // namespace ks::platform
