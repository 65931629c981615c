// The combined index gives, for every set, the same answer as testing that set on its own.
#include "lists/list_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lists/domain.h"

namespace ks {
namespace {

// Hashes each name exactly as written, with no normalisation, so the names here must already be in
// the form that lookups use.
DomainSet set_of(std::initializer_list<const char*> names) {
    std::vector<std::uint64_t> hashes;
    for (const char* n : names)
        hashes.push_back(domain_hash(n));
    return DomainSet::from_hashes(std::move(hashes));
}

// shared.test sits in two categories and in the allowlist, so one lookup must set several bits;
// deep.site.test and ok.site.test sit under site.test in other sets, so one name can match at
// different depths in different sets.
Engine table_engine() {
    Engine e;
    auto set = [&](Category c, std::initializer_list<const char*> names) {
        e.categories[static_cast<std::size_t>(c)] = set_of(names);
    };
    set(Category::explicito, {"site.test", "x.test", "shared.test"});
    set(Category::evasion, {"ev.test", "a.b.c.test", "shared.test"});
    set(Category::sugerente, {"su.test", "deep.site.test"});
    set(Category::detonantes, {"de.test"});
    set(Category::anuncios, {"ads.test", "test"});  // a bare last label never matches
    set(Category::permitidos, {"p.x.test"});
    e.allowlist = set_of({"ok.site.test", "shared.test"});
    return e;
}

// Every set, alone and through the index, for one name.
void expect_agrees(const Engine& engine, const ListIndex& index, const std::string& name) {
    // lookup answers every set at once as a bitmask; each category bit and the allowlist bit must
    // equal what list_contains_domain finds in that set on its own.
    const std::uint8_t bits = index.lookup(name);
    for (std::size_t c = 0; c < kCategoryCount; ++c) {
        const auto category = static_cast<Category>(c);
        EXPECT_EQ((bits & ListIndex::bit(category)) != 0,
                  list_contains_domain(engine.category(category), name))
            << name << " in category " << c;
    }
    EXPECT_EQ((bits & ListIndex::kAllowlistBit) != 0, list_contains_domain(engine.allowlist, name))
        << name << " in the allowlist";
}

TEST(ListIndex, AgreesWithEachSetOnNamesAndSuffixes) {
    const Engine engine = table_engine();
    const ListIndex index = ListIndex::build(engine);
    // Besides entries and their subdomains, the list holds near misses: names that share a suffix
    // without a dot boundary (ite.test, sitetest.test) and names where a listed entry appears only
    // at the front (test.other, ev.test.example).
    const std::vector<std::string> names = {
        "site.test", "www.site.test", "deep.site.test", "x.deep.site.test", "ok.site.test",
        "a.ok.site.test", "x.test", "p.x.test", "q.p.x.test", "shared.test", "s.shared.test",
        "b.c.test", "a.b.c.test", "z.a.b.c.test", "ads.test", "other.test", "test.other",
        "ev.test.example", "su.test", "de.test", "ite.test", "sitetest.test",
        // More labels than one batch of parents in the per-set test.
        "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.deep.site.test",
        "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.ads.test"};
    for (const auto& name : names)
        expect_agrees(engine, index, name);

    // Random names over the same labels find every combination of parents.
    const char* labels[] = {"a", "b", "c", "x", "p", "ok", "site", "deep", "ev", "ads", "test"};
    // A fixed seed keeps the random names the same on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        // Each name gets 2 to 7 labels: 2 plus a remainder of 0 to 5.
        const int count = 2 + static_cast<int>(random() % 6);
        for (int l = 0; l < count; ++l)
            name += std::string(l ? "." : "") + labels[random() % std::size(labels)];
        expect_agrees(engine, index, name);
    }
}

TEST(ListIndex, AllowlistSwapKeepsTheCategoriesAndRoundTrips) {
    Engine engine = table_engine();
    const ListIndex index = ListIndex::build(engine);
    engine.allowlist = set_of({"www.site.test", "new.test"});
    // with_allowlist replaces only the allowlist, so the category bits are still checked against
    // the unchanged sets in engine while the allowlist bit follows the new set.
    const ListIndex swapped = index.with_allowlist(engine.allowlist);
    for (const char* name : {"ok.site.test", "www.site.test", "a.www.site.test", "new.test",
                             "shared.test", "site.test"})
        expect_agrees(engine, swapped, name);

    // engine() rebuilds the sets from the index; each must come back with the same hashes in the
    // same order.
    const Engine back = swapped.engine();
    for (std::size_t c = 0; c < kCategoryCount; ++c) {
        const auto a = engine.categories[c].hashes();
        const auto b = back.categories[c].hashes();
        EXPECT_EQ(std::vector(a.begin(), a.end()), std::vector(b.begin(), b.end())) << c;
    }
    const auto a = engine.allowlist.hashes();
    const auto b = back.allowlist.hashes();
    EXPECT_EQ(std::vector(a.begin(), a.end()), std::vector(b.begin(), b.end()));
    // An index built by default sets no bit for any name.
    EXPECT_EQ(ListIndex().lookup("site.test"), 0);
}

}  // namespace
}  // namespace ks
