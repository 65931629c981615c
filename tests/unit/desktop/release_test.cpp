// Version ordering and the release document.
#include <gtest/gtest.h>

#include "core/release.h"

namespace ksd {
namespace {

// sign is the expected sign of compare_semver(a, b): -1, 0 or 1.
TEST(Semver, Precedence) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"0.7.0", "0.7.0", 0},        {"0.7.1", "0.7.0", 1},          {"0.8.0", "0.7.9", 1},
        {"1.0.0", "0.99.99", 1},      {"0.6.9", "0.7.0", -1},         {"0.7.0-beta.1", "0.7.0", -1},
        {"0.7.0-alpha", "0.7.0-beta", -1}, {"0.7.0-beta.2", "0.7.0-beta.11", -1},
        {"0.7.0-1", "0.7.0-alpha", -1}, {"0.7.0-alpha", "0.7.0-alpha.1", -1}, {"0.7.0+build5", "0.7.0", 0},
        {"v0.7.1", "0.7.0", 1},       {"0.10.0", "0.9.0", 1},
    };
    for (const auto& c : cases) {
        const auto a = parse_semver(c.a), b = parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        // Only the sign is checked: for "0.7.0-beta.2" against "0.7.0-beta.11", numeric
        // identifiers compare as numbers, so 2 < 11 gives -1.
        const int got = compare_semver(*a, *b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
    // Refused: fewer or more than three parts, a leading zero, a non-numeric part, an empty
    // pre-release or identifier, and a leading minus.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "-1.2.3"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

// version and platforms go into the JSON text unescaped, so callers pass a plain version and a
// JSON object literal.
std::string feed(const std::string& version, const std::string& platforms) {
    return R"({"version":")" + version + R"(","notes":"Mejoras","pub_date":"2026-12-01T10:00:00Z","platforms":)" +
           platforms + "}";
}

// An older or equal version gives ok with an empty optional, and the "<platform>-<installer>" key
// wins over the plain platform key.
TEST(ReleaseDocument, NewerOnlyAndPlatformKeyWithInstallerFirst) {
    const std::string both =
        R"({"linux-x86_64-run":{"url":"https://u/a.run","signature":"S1"},"linux-x86_64":{"url":"https://u/b","signature":"S2"}})";
    const std::string plain = R"({"linux-x86_64":{"url":"https://u/b","signature":"S2"}})";

    // "0.7.0-rc.1" is a pre-release of the current 0.7.0, so it ranks lower and gives no update.
    for (const char* same_or_older : {"0.7.0", "0.6.9", "0.7.0-rc.1"}) {
        auto none = read_release(feed(same_or_older, both), "0.7.0", "linux-x86_64", "run");
        ASSERT_TRUE(none.ok()) << same_or_older;
        EXPECT_FALSE(none.value().has_value()) << same_or_older;
    }
    for (const char* newer : {"0.7.1", "0.8.0", "1.0.0"}) {
        auto found = read_release(feed(newer, both), "0.7.0", "linux-x86_64", "run");
        ASSERT_TRUE(found.ok() && found.value().has_value()) << newer;
        EXPECT_EQ(found.value()->entry.url, "https://u/a.run");
        EXPECT_EQ(found.value()->notes, "Mejoras");
        EXPECT_EQ(found.value()->pub_date, "2026-12-01T10:00:00Z");
        // raw keeps the parsed document, so its version field equals the feed's text.
        EXPECT_EQ(found.value()->raw["version"], newer);
    }
    // Without a "linux-x86_64-run" key the plain "linux-x86_64" entry is used.
    auto fallback = read_release(feed("0.8.0", plain), "0.7.0", "linux-x86_64", "run");
    ASSERT_TRUE(fallback.ok() && fallback.value().has_value());
    EXPECT_EQ(fallback.value()->entry.signature, "S2");
}

// Each malformed body must fail, and its full error text must contain a fragment naming the fault;
// "[]" is valid JSON, yet the expected fragment is still "JSON".
TEST(ReleaseDocument, BadDocumentsFailWithReason) {
    struct Case {
        std::string body;
        const char* fragment;
    } cases[] = {
        {"not json", "JSON"},
        {"[]", "JSON"},
        {R"({"platforms":{}})", "versión"},
        {R"({"version":"siete","platforms":{}})", "versión no válida"},
        {feed("0.8.0", R"({"windows-x86_64":{"url":"u","signature":"s"}})"), "plataforma"},
        {feed("0.8.0", R"({"linux-x86_64":{"url":5,"signature":"s"}})"), "entrada de plataforma"},
        {R"({"version":"0.8.0"})", "plataformas"},
        {R"({"version":"0.8.0","notes":7,"platforms":{}})", "campos"},
    };
    for (const auto& c : cases) {
        auto result = read_release(c.body, "0.7.0", "linux-x86_64", "run");
        ASSERT_FALSE(result.ok()) << c.body;
        EXPECT_NE(result.error().full().find(c.fragment), std::string::npos) << result.error().full();
    }
}

}  // namespace
}  // namespace ksd
