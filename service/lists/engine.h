// The filter's sets: six category lists and the policy's allowlist, and the name lookup.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "lists/domain_set.h"
#include "lists/load.h"
#include "records/category.h"

namespace ks {

/// The seven sets the filter consults. Immutable once built and cheap to copy (the sets share
/// their storage), so readers on many threads may use one Engine under a shared lock while a
/// new one is built outside it and swapped in.
struct Engine {
    std::array<DomainSet, kCategoryCount> categories;
    DomainSet allowlist;

    /// The set of one category.
    const DomainSet& category(Category c) const { return categories[static_cast<std::size_t>(c)]; }
};

/// The allowlist set: each entry normalised (rejected ones skipped) and hashed.
DomainSet allowlist_set(std::span<const std::string> allowlist);

/// An Engine over the six sets of `lists` (taken over; the version stays with the caller) and the
/// policy's allowlist.
Engine engine_new(Lists&& lists, std::span<const std::string> allowlist);

/// The same Engine with only its allowlist rebuilt, for a new policy; the category sets are
/// shared, not copied.
Engine engine_with_allowlist(const Engine& engine, std::span<const std::string> allowlist);

/// True when the normalised `name`, or a parent of it that still holds a ".", is in the set:
/// a.b.site.test is tried as itself, b.site.test and site.test, never as test. No allocation.
bool list_contains_domain(const DomainSet& set, std::string_view name);

}  // namespace ks
