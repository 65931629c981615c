// A small absolute-URL reader for scope checks and the command-line rule.
//
// It splits a URL into the parts the scope rules look at; it never resolves relative URLs
// (redirect targets are resolved by the HTTP client before they are checked here).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ksd {

struct Url {
    std::string scheme;  ///< lower case, without ":"
    bool has_authority = false;
    std::string userinfo;  ///< as written, without "@"
    std::string host;      ///< lower case; brackets kept for IPv6
    std::string port;      ///< digits, empty when absent
    std::string rest;      ///< path, query and fragment as written (tabs and newlines removed)

    /// The URL written back with the scheme and host in lower case.
    std::string serialize() const;

    /// The origin as a page sees it: "scheme://host" plus a port other than the scheme's
    /// default; "null" for a URL without a host (mailto:, about:blank, data:).
    std::string origin() const;
};

/// Parses an absolute URL; nullopt when the text has no valid scheme or a malformed authority.
std::optional<Url> parse_url(std::string_view text);

/// The HTTP scope: `pattern` is "scheme://host/prefix*"; the URL must have that scheme, that
/// host, no user information, no port other than the scheme's default, and a path that starts
/// with the pattern's path before "*".
bool http_scope_allows(std::string_view pattern, std::string_view url);

/// Wildcard match where "*" matches any run of characters (the opener's patterns).
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace ksd
