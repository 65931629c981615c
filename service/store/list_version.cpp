/*
 * Reads and writes version.txt in a lists folder.
 */
#include "store/list_version.h"

#include "common/utf8.h"
#include "platform/files.h"

namespace ks {

std::optional<std::string> read_list_version(const std::filesystem::path& lists_dir) {
    auto bytes = platform::read_file(lists_dir / kListVersionFile);
    // A missing file, a non-UTF-8 file and a whitespace-only file all give none.
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    const std::string_view trimmed = trim_unicode_space(*bytes);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<void> write_list_version(const std::filesystem::path& lists_dir, std::string_view version) {
    // The bytes are written as given, with no trimming.
    return platform::write_private_file(lists_dir / kListVersionFile, version);
}

}  // namespace ks
