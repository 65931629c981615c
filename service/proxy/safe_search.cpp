/*
 * Maps a normalised DNS name to the safe host it should be answered with, or nullopt for a plain
 * forward. The fixed table is checked first by whole-name equality, then the Google search
 * pattern, so only listed names and Google names with short alphabetic suffixes are redirected.
 */
#include "proxy/safe_search.h"

#include <array>

namespace ks {
namespace {

struct Exact {
    std::string_view name;
    std::string_view target;
};

// Comparison is whole-name, so a subdomain that is not listed here, such as "images.bing.com", is
// not redirected.
constexpr std::array<Exact, 10> kExact = {{
    {"bing.com", kBingSafeHost},
    {"www.bing.com", kBingSafeHost},
    {"duckduckgo.com", kDuckDuckGoSafeHost},
    {"www.duckduckgo.com", kDuckDuckGoSafeHost},
    {"start.duckduckgo.com", kDuckDuckGoSafeHost},
    // YouTube's bare domain is left alone on purpose.
    {"m.youtube.com", kYouTubeSafeHost},
    {"www.youtube.com", kYouTubeSafeHost},
    {"youtube.googleapis.com", kYouTubeSafeHost},
    {"youtubei.googleapis.com", kYouTubeSafeHost},
    {"www.youtube-nocookie.com", kYouTubeSafeHost},
}};

// Accepts exactly two or three lower-case ASCII letters; digits, hyphens, upper case and empty
// labels fail.
bool is_short_alpha_label(std::string_view label) {
    if (label.size() < 2 || label.size() > 3) return false;
    for (char c : label)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// [www.]google.<label>[.<label>...] where every label after google has two or three letters.
bool is_google_search(std::string_view name) {
    if (name.starts_with("www.")) name.remove_prefix(4);
    constexpr std::string_view kGoogle = "google.";
    if (!name.starts_with(kGoogle)) return false;
    name.remove_prefix(kGoogle.size());
    // Checks each label after "google.": "google.co.uk" checks "co", then "uk" with no dot left
    // and returns true. "google.com." leaves an empty final label and returns false.
    while (true) {
        const auto dot = name.find('.');
        if (!is_short_alpha_label(name.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        name.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<std::string_view> safe_search_target(std::string_view name) {
    for (const auto& e : kExact)
        if (e.name == name) return e.target;
    if (is_google_search(name)) return kGoogleSafeHost;
    return std::nullopt;
}

}  // namespace ks
