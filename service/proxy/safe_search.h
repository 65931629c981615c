// Which names are answered with a search engine's or video site's safe host.
#pragma once

#include <optional>
#include <string_view>

namespace ks {

/// The safe hosts the services publish for forcing safe search or restricted mode by DNS.
inline constexpr std::string_view kBingSafeHost = "strict.bing.com";
inline constexpr std::string_view kDuckDuckGoSafeHost = "safe.duckduckgo.com";
inline constexpr std::string_view kYouTubeSafeHost = "restrict.youtube.com";
inline constexpr std::string_view kGoogleSafeHost = "forcesafesearch.google.com";

/// The safe host for a normalised name, by whole-name comparison; nullopt when the name is
/// not one of the search engines' or video site's own names.
std::optional<std::string_view> safe_search_target(std::string_view name);

}  // namespace ks
