/*
 * Checks and normalises domain names for the block lists: normalized_view trims white space and
 * trailing dots, then rejects a name by length, a leading "#", any byte outside a lookup table, or
 * no dot, and returns a view into the input; normalize_domain copies that view and lower-cases its
 * ASCII letters.
 */
#include "lists/domain.h"

#include <array>

#include "common/utf8.h"

namespace ks {
namespace {

// Table of accepted bytes, built at compile time; any byte of 128 or above stays false, so a name
// with any non-ASCII byte is rejected.
constexpr std::array<bool, 256> kNameBytes = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c)
        t[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        t[static_cast<std::size_t>(c)] = true;
    t['-'] = t['.'] = t['_'] = true;
    return t;
}();

}  // namespace

std::optional<std::string_view> normalized_view(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    while (!s.empty() && s.back() == '.')
        s.remove_suffix(1);
    // Length is measured after trimming, so "example.com.." counts as 11 bytes.
    if (s.empty() || s.size() > kMaxDomainLength || s.front() == '#') return std::nullopt;
    bool has_dot = false;
    for (char c : s) {
        if (!kNameBytes[static_cast<std::uint8_t>(c)]) return std::nullopt;
        has_dot = has_dot || c == '.';
    }
    if (!has_dot) return std::nullopt;
    return s;
}

std::optional<std::string> normalize_domain(std::string_view text) {
    auto view = normalized_view(text);
    if (!view) return std::nullopt;
    std::string out(*view);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

}  // namespace ks
