// Writing a checked release into the lists folder: each file through a temporary sibling and a
// rename, in category order, then version.txt directly, last.
#pragma once

#include <filesystem>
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

}  // namespace ks::listsync
