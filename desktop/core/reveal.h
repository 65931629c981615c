// Which paths the opener may show in their folder: a request names a file by its absolute
// path, and the file manager is asked to show that item inside its parent folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace ksd {

/// The item to show and the folder that holds it, both lexically normal.
struct RevealTarget {
    std::filesystem::path item;
    std::filesystem::path folder;
};

/// Checks the page's text before anything touches the disk: an absolute path without NUL
/// characters that names something inside a folder (the root has no folder to show it in).
ks::Result<RevealTarget> reveal_target(std::string_view path);

}  // namespace ksd
