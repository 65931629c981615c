// Writing config.json for a pairing: the data folder created when missing, the link written as
// pretty JSON to "config.tmp", then renamed over "config.json". The file holds the device token,
// so it is readable by its owner only.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "records/config.h"

namespace ks::localapi {

/// Saves the link; an error carries the failed step's operating-system text ("... (os error N)").
Result<void> save_config(const std::filesystem::path& data_dir, const Config& config);

}  // namespace ks::localapi
