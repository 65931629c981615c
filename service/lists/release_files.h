// A checked list release as it goes into the lists folder: its files, written in an order that
// lets an interrupted write be noticed and fetched again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/category.h"

namespace ks {

/// One downloaded and checked list file.
struct ListFile {
    Category category;
    std::string bytes;  ///< the gzip file exactly as served
};

/// Writes the six files ("<name>.txt.gz.tmp" renamed onto "<name>.txt.gz") and then
/// version.txt holding `version` unchanged. The first failure ends it with the file system's
/// text; files already renamed stay, and version.txt still names the old release.
Result<void> write_release(const std::filesystem::path& lists_dir,
                           const std::vector<ListFile>& files, const std::string& version);

}  // namespace ks
