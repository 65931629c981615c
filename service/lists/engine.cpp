#include "lists/engine.h"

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
    e.categories = engine.categories;
    e.allowlist = allowlist_set(allowlist);
    return e;
}

bool list_contains_domain(const DomainSet& set, std::string_view name) {
    if (set.empty()) return false;
    std::string_view current = name;
    for (;;) {
        if (set.contains(domain_hash(current))) return true;
        const auto dot = current.find('.');
        if (dot == std::string_view::npos) return false;
        const std::string_view rest = current.substr(dot + 1);
        if (rest.find('.') == std::string_view::npos) return false;  // never the last label alone
        current = rest;
    }
}

}  // namespace ks
