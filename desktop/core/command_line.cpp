/*
 * Turns a launch's argument list into the deep link to record, accepting only a single argument
 * that parses as a URL of the given scheme.
 */
#include "core/command_line.h"

#include "core/url.h"

namespace ksd {

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               std::string_view scheme) {
    if (args.size() != 2) return std::nullopt;
    const auto url = parse_url(args[1]);
    if (!url || url->scheme != scheme) return std::nullopt;
    return url->serialize();
}

}  // namespace ksd
