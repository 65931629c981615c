/*
 * Checks normalize_domain against a table of accepted and refused inputs, domain_hash against
 * fixed outputs and its case-folding variant, and how DomainSet builds a sorted, duplicate-free
 * set from a list of hashes and then answers lookups.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lists/domain.h"
#include "lists/domain_set.h"

namespace ks {
namespace {

TEST(NormalizeDomain, Table) {
    // With the five bytes of ".test", 248 letters reach 253, the longest name accepted; a trailing
    // dot is trimmed back to that length, but one more letter is refused.
    const std::string n253 = std::string(248, 'a') + ".test";  // 253 bytes
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"  Sub.Site.TEST.  ", "sub.site.test"},
        {"Site.test...", "site.test"},
        {"\t\xC2\xA0\xE3\x80\x80site.test\xE2\x80\xA9\r\n", "site.test"},  // Unicode spaces
        {"_dmarc.Example.TEST", "_dmarc.example.test"},
        {"xn--bcher-kva.test", "xn--bcher-kva.test"},
        {".lead.test", ".lead.test"},
        {"a..b.test", "a..b.test"},
        {"-x-.test", "-x-.test"},
        {n253, n253},
        {n253 + ".", n253},
        {n253 + "a", std::nullopt},  // 254 bytes
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"...", std::nullopt},
        {"#site.test", std::nullopt},
        {"  #site.test", std::nullopt},
        {"localhost", std::nullopt},
        {"bad name.test", std::nullopt},
        {"a/b.test", std::nullopt},
        {"b\xC3\xBC"
         "cher.test",
         std::nullopt},  // non-ASCII letter
        {"site.test. ", "site.test"},
        {"site.test .", std::nullopt},
    };
    for (const auto& c : cases) {
        // Brackets around the input make leading and trailing whitespace visible when a case
        // fails.
        EXPECT_EQ(normalize_domain(c.in), c.out) << "[" << c.in << "]";
    }
}

TEST(DomainHash, Fnv1aVectors) {
    // An empty input folds in no bytes, so its hash is the starting value itself.
    EXPECT_EQ(domain_hash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(domain_hash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(domain_hash("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(domain_hash_folded("FooBar"), domain_hash("foobar"));
    // The static_assert shows domain_hash can be evaluated at compile time.
    static_assert(domain_hash("a") == 0xaf63dc4c8601ec8cULL);
}

TEST(DomainSet, SortedDistinctAndSearchable) {
    std::vector<std::uint64_t> many;
    for (std::uint64_t i = 0; i < 5000; ++i)
        many.push_back(domain_hash(std::to_string(i % 3000)));
    // The 5000 inputs repeat 3000 distinct names, so with these two extreme values the set holds
    // 3002; the extremes also probe the search at both ends of the sorted range.
    many.push_back(0);
    many.push_back(~0ULL);
    const auto set = DomainSet::from_hashes(many);
    EXPECT_EQ(set.size(), 3002u);
    const auto h = set.hashes();
    EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
    EXPECT_EQ(std::adjacent_find(h.begin(), h.end()), h.end());
    for (auto x : many)
        EXPECT_TRUE(set.contains(x));
    EXPECT_FALSE(set.contains(domain_hash("3000")));
    EXPECT_FALSE(DomainSet().contains(0));
    EXPECT_FALSE(DomainSet::from_hashes({}).contains(domain_hash("")));
    const auto one = DomainSet::from_hashes({42, 42});
    EXPECT_EQ(one.size(), 1u);
    EXPECT_TRUE(one.contains(42));
    EXPECT_FALSE(one.contains(41));
}

}  // namespace
}  // namespace ks
