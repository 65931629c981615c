// config.json and state.json: their readers, which never fail, and their writers.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"
#include "records/config.h"
#include "records/policy.h"

namespace ks {

/// The device link of config.json; absent when the file is missing, unreadable or not a valid
/// Config (a byte-order mark or a second value included).
std::optional<Config> load_config(const std::filesystem::path& data);

/// The policy of state.json; the default Policy when the file is missing, unreadable or not a
/// valid State.
Policy load_state(const std::filesystem::path& data);

/// Writes config.json (pretty) through config.tmp and a rename, creating the folder first.
/// Errors carry the system's message and " (os error N)".
Result<void> save_config(const std::filesystem::path& data, const Config& config);

/// Deletes config.json; a file already missing counts as deleted.
Result<void> remove_config(const std::filesystem::path& data);

/// Writes state.json (pretty, holding `policy`) through state.tmp and a rename, creating the
/// folder first.
Result<void> save_state(const std::filesystem::path& data, const Policy& policy);

}  // namespace ks
