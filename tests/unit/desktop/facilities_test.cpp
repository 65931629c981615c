// Facility rules that need no system: fetch header rules and the deep-link record.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "facilities/deep_link/deep_link.h"
#include "facilities/http/fetch.h"

namespace ksd {
namespace {

// A user-agent is added in lowercase only when the given headers have none, in any case. Origin is
// added only when an origin is given and the caller set none. A caller's empty Origin is dropped,
// not sent. With no origin, a caller's Origin in any case, e.g. "ORIGIN", is removed.
TEST(FetchHeaders, UserAgentOriginAndNoOrigin) {
    const std::string page = "korin://localhost", ua = "korin-selden-http/0.7.0";
    const std::optional<std::string> none;
    struct Case {
        Headers given;
        std::optional<std::string> origin;  // none: the call asked for no Origin
        Headers sent;
    } cases[] = {
        {{}, page, {{"user-agent", ua}, {"Origin", page}}},
        {{{"User-Agent", "mine"}}, page, {{"User-Agent", "mine"}, {"Origin", page}}},
        {{{"origin", "https://x"}}, page, {{"origin", "https://x"}, {"user-agent", ua}}},
        {{{"Origin", ""}, {"Accept", "a"}}, page, {{"Accept", "a"}, {"user-agent", ua}}},
        {{{"Accept", "a"}}, none, {{"Accept", "a"}, {"user-agent", ua}}},
        {{{"ORIGIN", "https://x"}, {"Accept", "a"}}, none, {{"Accept", "a"}, {"user-agent", ua}}},
    };
    // The expected order is the given headers first, then user-agent, then Origin.
    for (const auto& c : cases)
        EXPECT_EQ(fetch_headers(c.given, c.origin, ua), c.sent);
}

// apply_args returns the stored args only when they hold exactly one URL of the scheme. Any other
// argument list returns nothing and keeps the previous record. Reading current() never clears it;
// only a later good link replaces it.
TEST(DeepLinkRecord, ReplacedNeverClearedByReading) {
    DeepLink link({"com.korinsw.selden"});
    EXPECT_FALSE(link.current());
    EXPECT_FALSE(link.apply_args({"/ks", "https://x/"}));
    const auto first = link.apply_args({"/ks", "com.korinsw.selden:/oauth?a=1"});
    ASSERT_TRUE(first);
    EXPECT_EQ(link.current(), first);
    EXPECT_EQ(link.current(), first);
    // Two links at once are refused as a whole; the earlier link is kept.
    EXPECT_FALSE(link.apply_args({"/ks", "com.korinsw.selden:/a", "com.korinsw.selden:/b"}));
    EXPECT_EQ(link.current(), first);
    link.apply_args({"/ks", "com.korinsw.selden:/panico"});
    EXPECT_EQ(link.current(), std::vector<std::string>{"com.korinsw.selden:/panico"});
}

}  // namespace
}  // namespace ksd
