// The deep-link rule applied to a command line (the process's own, or one handed over).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksd {

/// Given the full argument list (program path first), answers the URL to record: only when
/// exactly one argument follows the program path, it parses as an absolute URL, and its scheme
/// is `scheme`. The URL comes back re-serialized with its scheme in lower case.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               std::string_view scheme);

}  // namespace ksd
