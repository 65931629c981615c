// Writing a checked release into the lists folder: each file through a temporary sibling and a
// rename, in category order, then version.txt directly, last.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "listsync/release_fetch.h"

namespace ks::listsync {

/// Writes the six files ("<name>.txt.gz.tmp" renamed onto "<name>.txt.gz") and then
/// version.txt holding `version` unchanged. The first failure ends it with the file system's
/// text; files already renamed stay, and version.txt still names the old release.
Result<void> write_release(const std::filesystem::path& lists_dir,
                           const std::vector<ListFile>& files, const std::string& version);

/// Checks the release installed in `lists_dir` against its manifest: the first list file that
/// is missing, unreadable or differs from its SHA-256 gives "la lista <name> instalada está
/// dañada"; none when all six match.
std::optional<Error> installed_damage(const std::filesystem::path& lists_dir,
                                      const Manifest& manifest);

}  // namespace ks::listsync
