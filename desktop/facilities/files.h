// Owner-only folders and atomic file writes for what the facilities keep on disk.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"

namespace ksd {

/// Creates `dir` (and its parents) when missing and sets it to 0700.
ks::Result<void> ensure_private_dir(const std::filesystem::path& dir);

/// Writes `data` to a temporary file beside `path` with `mode`, syncs it and renames it over
/// `path`, so a reader sees the old or the new content, never a part.
ks::Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const char> data,
                                   unsigned mode);

/// The user's local application-data folder ($XDG_DATA_HOME or ~/.local/share).
std::filesystem::path user_data_dir();

}  // namespace ksd
