// Owner-only folders and atomic file writes for what the facilities keep on disk.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"

namespace ksd::platform {

/// Who may read and write a file the program writes.
enum class FileAccess {
    owner_only,        ///< the user alone (cookies, secrets)
    owner_executable,  ///< the user alone, and it may be run (a downloaded installer)
    readable_by_all,   ///< the user writes, everyone reads (desktop integration files)
};

/// Creates `dir` (and its parents) when missing and makes it private to the user.
ks::Result<void> ensure_private_dir(const std::filesystem::path& dir);

/// A new folder private to the user inside `parent`, with a unique name starting `prefix`.
ks::Result<std::filesystem::path> make_private_temp_dir(const std::filesystem::path& parent,
                                                        std::string_view prefix);

/// Writes `data` to a temporary file beside `path`, syncs it and renames it over `path`, so a
/// reader sees the old or the new content, never a part.
ks::Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const char> data,
                                   FileAccess access);

}  // namespace ksd::platform
