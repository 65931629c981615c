// Owner-only folders and atomic file writes for what the facilities keep on disk.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"

namespace ksd::platform {

/// Who may read and write a file the program writes.
enum class FileAccess {
    owner_only,       ///< the user alone (cookies, secrets)
    readable_by_all,  ///< the user writes, everyone reads (desktop integration files)
    /// A downloaded installer: the user alone writes it and may run it; on Windows the system
    /// account and the Administrators group may also read and run it, so that an installer
    /// elevated with another account's credentials can read itself. On Linux the user alone
    /// (root reads any file).
    installer,
};

/// Who may enter a folder the program makes.
enum class FolderAccess {
    owner_only,  ///< the user alone
    /// A downloaded installer's folder: the user alone writes in it; on Windows the system
    /// account and the Administrators group may also list and traverse it (not what it holds:
    /// each file says who may read it). On Linux the user alone (root enters any folder).
    installer,
};

/// Creates `dir` (and its parents) when missing and makes it private to the user.
ks::Result<void> ensure_private_dir(const std::filesystem::path& dir);

/// A new folder inside `parent` with a unique name starting `prefix`, entered only by whom
/// `access` names.
ks::Result<std::filesystem::path> make_private_temp_dir(
    const std::filesystem::path& parent, std::string_view prefix,
    FolderAccess access = FolderAccess::owner_only);

/// Writes `data` to a temporary file beside `path`, syncs it and renames it over `path`, so a
/// reader sees the old or the new content, never a part.
ks::Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const char> data,
                                   FileAccess access);

}  // namespace ksd::platform
