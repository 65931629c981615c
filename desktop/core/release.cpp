/*
 * Reads semantic version text into major, minor, patch and pre-release parts, and orders two such
 * versions by semantic-version precedence. It uses both to decide whether an update feed's JSON
 * document offers something newer than the running version. read_release parses the body and
 * compares its version with the current one. Only for a newer version does it read the optional
 * notes and date and pick the platform entry. Malformed input ends as a failed Result, not an
 * escaping exception.
 */
#include "core/release.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace ksd {
namespace {

// Empty text is not numeric here, so an empty version part or pre-release identifier never counts
// as a number.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::optional<unsigned long> number(std::string_view s) {
    // Leading zeros are refused: "0" passes and "01" gives nullopt. A value too large for unsigned
    // long makes from_chars fail, which also gives nullopt.
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    unsigned long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept. "1..2" splits into "1", "" and "2", and empty input yields one empty
// piece, so callers can reject doubled or trailing separators.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// A missing key and a JSON null both mean absent. Any other non-string value throws, and
// read_release turns that into its generic invalid-fields failure.
std::optional<std::string> optional_text(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(key);
    return it->get<std::string>();
}

}  // namespace

std::optional<Semver> parse_semver(std::string_view text) {
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    // Build metadata after "+" is cut first, so "v1.2.3-rc.1+abc" leaves "1.2.3-rc.1". std::min
    // keeps the length within the text when there is no "+".
    text = text.substr(0, std::min(text.find('+'), text.size()));
    const auto dash = text.find('-');
    const auto core = text.substr(0, dash);
    const auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    Semver v;
    const auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    if (dash != std::string_view::npos) {
        // A dash with nothing after it yields one empty identifier and is rejected. The same holds
        // for "1.2.3-a..b".
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (id.empty()) return std::nullopt;
            for (char ch : id)
                if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return std::nullopt;
            // Numeric identifiers may not have leading zeros, which is what lets compare_semver
            // order them by length first.
            if (all_digits(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

int compare_semver(const Semver& a, const Semver& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release without pre-release identifiers ranks above any pre-release of it.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    // Identifiers compare pair by pair: numbers by value (the shorter digit run is smaller, so 9
    // comes before 10), numbers below alphanumerics, and others by byte order. When all shared
    // pairs tie, the longer list ranks higher, so 1.0.0-alpha precedes 1.0.0-alpha.1.
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        const bool nx = all_digits(x), ny = all_digits(y);
        if (nx && ny) {
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (nx != ny) {
            return nx ? -1 : 1;
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

ks::Result<std::optional<Release>> read_release(std::string_view body, std::string_view current,
                                                std::string_view platform_key,
                                                std::string_view installer_type) {
    // With exceptions turned off, malformed text gives a discarded value instead of throwing.
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return ks::fail("la respuesta de actualizaciones no es un documento JSON válido");
    try {
        Release release;
        const auto version = doc.find("version");
        if (version == doc.end() || !version->is_string())
            return ks::fail("el documento de actualización no tiene versión");
        release.version = version->get<std::string>();
        const auto theirs = parse_semver(release.version);
        const auto ours = parse_semver(current);
        if (!theirs || !ours)
            return ks::fail("versión no válida en el documento de actualización: " + release.version);
        // An equal or older version is not an error; the empty optional means there is no update.
        if (compare_semver(*theirs, *ours) <= 0) return std::optional<Release>{};
        release.notes = optional_text(doc, "notes");
        release.pub_date = optional_text(doc, "pub_date");
        const auto platforms = doc.find("platforms");
        if (platforms == doc.end() || !platforms->is_object())
            return ks::fail("el documento de actualización no tiene plataformas");
        const std::string with_type = std::string(platform_key) + "-" + std::string(installer_type);
        // The installer-specific key is tried first and the bare platform key second; for platform
        // "k" and installer "t" that is "k-t", then "k". A key that exists but lacks a string url
        // or signature fails at once rather than falling through to the next key.
        for (const auto& key : {with_type, std::string(platform_key)}) {
            const auto it = platforms->find(key);
            if (it == platforms->end()) continue;
            const auto url = it->is_object() ? it->find("url") : it->end();
            const auto signature = it->is_object() ? it->find("signature") : it->end();
            if (url == it->end() || signature == it->end() || !url->is_string() || !signature->is_string())
                return ks::fail("entrada de plataforma no válida: " + key);
            release.entry = {url->get<std::string>(), signature->get<std::string>()};
            // The whole document is kept beside the chosen entry.
            release.raw = doc;
            return std::optional<Release>(std::move(release));
        }
        return ks::fail("la actualización no tiene entrada para la plataforma " + with_type + " ni " +
                        std::string(platform_key));
    } catch (const std::exception&) {
        return ks::fail("el documento de actualización tiene campos no válidos");
    }
}

}  // namespace ksd
