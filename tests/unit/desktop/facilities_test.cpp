// Facility rules that need no system: fetch header rules and the deep-link record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facilities/deep_link/deep_link.h"
#include "facilities/http/fetch.h"

namespace ksd {
namespace {

TEST(FetchHeaders, UserAgentOriginAndEmptyOrigin) {
    const std::string origin = "korin://localhost", ua = "korin-selden-http/0.7.0";
    struct Case {
        Headers given;
        Headers sent;
    } cases[] = {
        {{}, {{"user-agent", ua}, {"Origin", origin}}},
        {{{"User-Agent", "mine"}}, {{"User-Agent", "mine"}, {"Origin", origin}}},
        {{{"origin", "https://x"}}, {{"origin", "https://x"}, {"user-agent", ua}}},
        {{{"Origin", ""}, {"Accept", "a"}}, {{"Accept", "a"}, {"user-agent", ua}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch_headers(c.given, origin, ua), c.sent);
}

TEST(DeepLinkRecord, ReplacedNeverClearedByReading) {
    DeepLink link({"com.korinsw.selden"});
    EXPECT_FALSE(link.current());
    EXPECT_FALSE(link.apply_args({"/ks", "https://x/"}));
    const auto first = link.apply_args({"/ks", "com.korinsw.selden:/oauth?a=1"});
    ASSERT_TRUE(first);
    EXPECT_EQ(link.current(), first);
    EXPECT_EQ(link.current(), first);
    EXPECT_FALSE(link.apply_args({"/ks", "com.korinsw.selden:/a", "com.korinsw.selden:/b"}));
    EXPECT_EQ(link.current(), first);
    link.apply_args({"/ks", "com.korinsw.selden:/panico"});
    EXPECT_EQ(link.current(), std::vector<std::string>{"com.korinsw.selden:/panico"});
}

}  // namespace
}  // namespace ksd
