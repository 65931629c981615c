// Loading the six gzip block lists of the lists folder into hash sets.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lists/domain_set.h"
#include "records/category.h"

namespace ks {

/// The six category sets in category order, and the list version on disk (absent whenever the
/// "explicito" set is empty).
struct Lists {
    std::array<DomainSet, kCategoryCount> sets;
    std::optional<std::string> version;
};

/// The set of names in a list text: one name per line ("\r\n" allowed), blank, "#" and
/// unusable lines skipped, each kept name normalised and hashed.
DomainSet parse_list_text(std::string_view text);

/// The set of one category's list file `<name>.txt.gz` in `lists_dir`; empty when the file is
/// missing, unreadable or damaged. Never fails.
/// The file name of a category's list in the lists folder: the name followed by ".txt.gz".
inline std::string list_file_name(std::string_view category_name) {
    return std::string(category_name) + ".txt.gz";
}

DomainSet load_list_file(const std::filesystem::path& lists_dir, std::string_view name);

/// The six lists of `lists_dir` and, only when "explicito" is not empty, version.txt. Never fails.
Lists load_lists(const std::filesystem::path& lists_dir);

}  // namespace ks
