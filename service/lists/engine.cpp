/*
 * Builds Engines from loaded category sets and an allowlist, and tests a name against a set
 * through its parent suffixes. Allowlist entries go through normalized_view and
 * domain_hash_folded, which give the hash domain_hash gives the lower-cased name, so they match
 * lookups of normalised names.
 */
#include "lists/engine.h"

#include <array>
#include <vector>

#include "lists/domain.h"

namespace ks {

DomainSet allowlist_set(std::span<const std::string> allowlist) {
    std::vector<std::uint64_t> hashes;
    hashes.reserve(allowlist.size());
    for (const auto& entry : allowlist) {
        if (auto name = normalized_view(entry)) hashes.push_back(domain_hash_folded(*name));
    }
    return DomainSet::from_hashes(std::move(hashes));
}

Engine engine_new(Lists&& lists, std::span<const std::string> allowlist) {
    Engine e;
    e.categories = std::move(lists.sets);
    e.allowlist = allowlist_set(allowlist);
    return e;
}

Engine engine_with_allowlist(const Engine& engine, std::span<const std::string> allowlist) {
    Engine e;
    // Copies the array of DomainSets, whose storage stays shared with the original's.
    e.categories = engine.categories;
    e.allowlist = allowlist_set(allowlist);
    return e;
}

bool list_contains_domain(const DomainSet& set, std::string_view name) {
    if (set.empty()) return false;
    // The name and each parent that still holds a ".", hashed on the stack and probed together.
    constexpr std::size_t kBatch = 16;
    std::array<std::uint64_t, kBatch> hashes;
    std::size_t count = 0;
    std::string_view current = name;
    for (;;) {
        hashes[count++] = domain_hash(current);
        const auto dot = current.find('.');
        // For a.b.site.test the hashes are of a.b.site.test, b.site.test and site.test; last turns
        // true at site.test, which has one dot. A name with more than 16 such suffixes is probed
        // 16 at a time.
        const bool last =
            dot == std::string_view::npos || current.find('.', dot + 1) == std::string_view::npos;
        if (last || count == kBatch) {
            if (set.contains_any(std::span(hashes.data(), count))) return true;
            if (last) return false;  // never the last label alone
            count = 0;
        }
        current.remove_prefix(dot + 1);
    }
}

}  // namespace ks
