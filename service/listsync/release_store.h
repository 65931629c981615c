// Checking the release installed in the lists folder against the feed's manifest. (The shared
// state writes a release: lists/release_files.h.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "listsync/release_fetch.h"

namespace ks::listsync {

/// Checks the release installed in `lists_dir` against its manifest: the first list file that
/// is missing, unreadable or differs from its SHA-256 gives "la lista <name> instalada está
/// dañada"; none when all six match.
std::optional<Error> installed_damage(const std::filesystem::path& lists_dir,
                                      const Manifest& manifest);

}  // namespace ks::listsync
