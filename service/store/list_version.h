// version.txt in the lists folder: which list release is on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ks {

/// The file name of the list version inside the lists folder.
inline constexpr const char* kListVersionFile = "version.txt";

/// The trimmed content of version.txt in `lists_dir`; absent when the file is missing,
/// unreadable, not UTF-8, or white space only.
std::optional<std::string> read_list_version(const std::filesystem::path& lists_dir);

/// Writes version.txt in `lists_dir` directly (no temporary), `version` as its whole content.
Result<void> write_list_version(const std::filesystem::path& lists_dir, std::string_view version);

}  // namespace ks
