// The user's folders as the desktop names them.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace ksd::platform {

/// The user's local application-data folder (LocalAppData on Windows).
std::filesystem::path user_data_dir();

/// The user's cache folder.
std::filesystem::path user_cache_dir();

/// The user's per-session runtime folder, private to the user: where the Linux single instance
/// keeps its lock and endpoint (Windows names them as kernel objects and gives the user's
/// temporary folder here).
ks::Result<std::filesystem::path> user_runtime_dir();

/// The process's working folder as UTF-8 text, characters that cannot be represented replaced
/// by U+FFFD (a Windows name may hold an unpaired surrogate, a Linux one any bytes); empty when
/// it cannot be read.
std::string current_dir_text();

}  // namespace ksd::platform
