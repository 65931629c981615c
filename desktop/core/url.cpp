/*
 * Splits absolute URL text into a scheme, an optional authority (user info, host, port) and the
 * rest. It normalizes as it goes: scheme and host are lowered, a default port is dropped, and
 * certain bytes in the rest are percent-encoded. serialize and origin rebuild text from those
 * parts. http_scope_allows runs both the pattern and the candidate through parse_url, so both are
 * normalized alike before their parts are compared. wildcard_match is a separate glob matcher.
 */
#include "core/url.h"

#include <algorithm>
#include <cctype>

namespace ksd {
namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool scheme_char(char c, bool first) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) return true;
    // The first character must be a letter; later ones may also be digits, "+", "-" or ".".
    return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

// Only http and https have a default port; every other scheme gets the empty string, which is also
// what an absent port holds.
std::string_view default_port(std::string_view scheme) {
    if (scheme == "https") return "443";
    if (scheme == "http") return "80";
    return "";
}

}  // namespace

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (has_authority) {
        out += "//";
        if (!userinfo.empty()) out += userinfo + "@";
        out += host;
        if (!port.empty()) out += ":" + port;
    }
    return out + rest;
}

std::string Url::origin() const {
    if (!has_authority || host.empty()) return "null";
    std::string out = scheme + "://" + host;
    if (!port.empty() && port != default_port(scheme)) out += ":" + port;
    return out;
}

std::optional<Url> parse_url(std::string_view raw) {
    // Leading and trailing controls and blanks go, tabs and newlines inside are dropped.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
        raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
        raw.remove_suffix(1);
    std::string text;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    const auto colon = text.find(':');
    // A missing colon or an empty scheme (text starting with ":") is rejected.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    Url url;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!scheme_char(text[i], i == 0)) return std::nullopt;
        url.scheme += lower(text[i]);
    }
    std::string_view after = std::string_view(text).substr(colon + 1);
    for (char c : after)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (after.substr(0, 2) == "//") {
        url.has_authority = true;
        after.remove_prefix(2);
        // The authority ends at the first "/", "?" or "#", or at the end of the text.
        const auto end = std::min(after.find_first_of("/?#"), after.size());
        std::string_view authority = after.substr(0, end);
        url.rest = std::string(after.substr(end));
        // The last "@" separates user info from host, so "a@b@h" leaves "a@b" as user info.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.userinfo = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        // A bracketed IPv6 host keeps its colons. Only text after "]" can give a port, and it must
        // start with ":".
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            const auto tail = authority.substr(close + 1);
            if (!tail.empty()) {
                if (tail.front() != ':') return std::nullopt;
                url.port = std::string(tail.substr(1));
            }
        } else if (const auto pc = authority.rfind(':'); pc != std::string_view::npos) {
            host = authority.substr(0, pc);
            url.port = std::string(authority.substr(pc + 1));
        }
        if (!std::all_of(url.port.begin(), url.port.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        for (char c : host) {
            if (c == ' ' || c == '%' || c == '\\' || c == '<' || c == '>' || c == '^' || c == '|')
                return std::nullopt;
            url.host += lower(c);
        }
        if (url.port == default_port(url.scheme)) url.port.clear();
    } else {
        url.rest = std::string(after);
    }
    // Characters a URL writer percent-encodes in the path, query and fragment.
    std::string encoded;
    for (char c : url.rest) {
        const auto u = static_cast<unsigned char>(c);
        // Each such byte becomes "%" and two upper-case hex digits: a space becomes "%20", and the
        // UTF-8 bytes C3 A9 become "%C3%A9". Existing "%" signs are kept as written.
        if (u >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`') {
            static constexpr char hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[u >> 4];
            encoded += hex[u & 15];
        } else {
            encoded += c;
        }
    }
    url.rest = std::move(encoded);
    return url;
}

bool http_scope_allows(std::string_view pattern, std::string_view text) {
    const auto want = parse_url(pattern);
    const auto url = parse_url(text);
    // If either side fails to parse, or the candidate has no authority, access is denied.
    if (!want || !url || !url->has_authority) return false;
    if (url->scheme != want->scheme || url->host != want->host || url->host.empty()) return false;
    if (!url->userinfo.empty() || url->port != want->port) return false;
    std::string_view prefix = want->rest;
    // Only the first "*" matters, and the pattern path before it is the required prefix. Without a
    // "*", the candidate's rest must equal the pattern's exactly.
    if (const auto star = prefix.find('*'); star != std::string_view::npos)
        prefix = prefix.substr(0, star);
    else
        return url->rest == prefix;
    std::string_view path = url->rest.empty() ? std::string_view("/") : std::string_view(url->rest);
    return path.substr(0, prefix.size()) == prefix;
}

// Only "*" is special. For "a*c" against "abcbc": the star first takes nothing, then widens past
// "b". The final "b" forces more widening until the last "c" lines up, so the result is true.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Iterative glob match with backtracking to the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty remainder, so "*" matches empty text.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace ksd
