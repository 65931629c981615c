// Golden texts of what the service writes, and the Event constructor's rules.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/hex.h"
#include "common/json_reader.h"
#include "fakes/service/fake_clock.h"
#include "platform/sha256.h"
#include "platform/this_process.h"
#include "records/config.h"
#include "records/event.h"
#include "records/policy.h"

namespace ks {
namespace {

// Fields are written compactly in the order uid, type, category, domain, level, occurredAt, with
// no spaces.
TEST(RecordsWrite, EventCompactLineGolden) {
    Event e{"win-0123456789abcdef01234567", "blocked", "explicito", "sub.site.test", 2,
            "2026-12-13T09:05:00Z"};
    EXPECT_EQ(event_to_json(e),
              "{\"uid\":\"win-0123456789abcdef01234567\",\"type\":\"blocked\","
              "\"category\":\"explicito\",\"domain\":\"sub.site.test\",\"level\":2,"
              "\"occurredAt\":\"2026-12-13T09:05:00Z\"}");
    // Empty optionals are left out entirely rather than written as null.
    Event tamper{"win-x", "tamper_dns_changed", std::nullopt, std::nullopt, std::nullopt, "t"};
    EXPECT_EQ(event_to_json(tamper),
              "{\"uid\":\"win-x\",\"type\":\"tamper_dns_changed\",\"occurredAt\":\"t\"}");
    Event odd{"u", "t", std::nullopt, "a\"b\\c/\x01\xc3\xb1", std::nullopt, "o"};
    EXPECT_EQ(event_to_json(odd),
              "{\"uid\":\"u\",\"type\":\"t\",\"domain\":\"a\\\"b\\\\c/\\u0001\xc3\xb1\","
              "\"occurredAt\":\"o\"}");
    // What is written reads back as the same Event.
    for (const auto& ev : {e, tamper, odd}) {
        // Each of the three written lines must read back equal to the Event it came from, absent
        // optionals included.
        auto back = json::read_whole(event_to_json(ev), deserialize_event);
        ASSERT_TRUE(back.ok()) << back.error().full();
        EXPECT_EQ(*back, ev);
    }
}

// Pretty output indents by two spaces, puts each array element on its own line, and writes fields
// left at their defaults, such as an empty blockedApps and lockedByAlly false.
TEST(RecordsWrite, StatePrettyGolden) {
    State s;
    s.policy.version = 42;
    s.policy.level = 2;
    s.policy.block_ads = false;
    s.policy.schedules = {Schedule{{5, 6}, "22:00", "06:00"}};
    s.policy.allowlist = {"ok.test"};
    EXPECT_EQ(state_to_json(s),
              "{\n"
              "  \"policy\": {\n"
              "    \"version\": 42,\n"
              "    \"level\": 2,\n"
              "    \"blockAds\": false,\n"
              "    \"blockedApps\": [],\n"
              "    \"schedules\": [\n"
              "      {\n"
              "        \"days\": [\n"
              "          5,\n"
              "          6\n"
              "        ],\n"
              "        \"from\": \"22:00\",\n"
              "        \"to\": \"06:00\"\n"
              "      }\n"
              "    ],\n"
              "    \"allowlist\": [\n"
              "      \"ok.test\"\n"
              "    ],\n"
              "    \"lockedByAlly\": false\n"
              "  }\n"
              "}");
    auto back = json::read_whole(state_to_json(s), deserialize_state);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);
}

TEST(RecordsWrite, ConfigPrettyGolden) {
    // Unlike an Event, a Config writes an empty deviceId as `null` instead of leaving it out.
    Config c{"https://api.korinselden.app", "ksd_token", std::nullopt, default_lists_url()};
    EXPECT_EQ(
        config_to_json(c),
        "{\n  \"apiUrl\": \"https://api.korinselden.app\",\n  \"deviceToken\": \"ksd_token\",\n"
        "  \"deviceId\": null,\n  \"listsUrl\": \"https://listas.korinselden.app\"\n}");
    // A negative id is written as a plain integer; the trailing comma is there because listsUrl
    // follows.
    c.device_id = -7;
    EXPECT_NE(config_to_json(c).find("\"deviceId\": -7,"), std::string::npos);
    auto back = json::read_whole(config_to_json(c), deserialize_config);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
}

TEST(EventNew, UidAndTimeRules) {
    // 2026-12-13T09:05:07.123456789Z
    test::FakeClock clock(std::chrono::system_clock::time_point{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds{1'797'152'707'123'456'789LL})});
    // "win-" plus 24 lowercase hex digits, the 12 bytes of the digest.
    const std::regex uid_form("win-[0-9a-f]{24}");
    std::set<std::string> uids;
    for (int i = 0; i < 3; ++i) {
        Event e = event_new("blocked", "explicito", "site.test", 1, clock);
        EXPECT_TRUE(std::regex_match(e.uid, uid_form)) << e.uid;
        // The time is cut to whole seconds: 09:05:07.123456789 is written as 09:05:07Z, so all
        // three events share it.
        EXPECT_EQ(e.occurred_at, "2026-12-13T09:05:07Z");
        EXPECT_EQ(e.domain, "site.test");
        uids.insert(e.uid);
    }
    EXPECT_EQ(uids.size(), 3u);  // one clock tick, three different uids

    // A tamper event carries no domain, and its JSON has no domain key at all.
    Event t = event_new("tamper_dns_changed", std::nullopt, std::nullopt, std::nullopt, clock);
    EXPECT_FALSE(t.domain);
    EXPECT_EQ(event_to_json(t).find("domain"), std::string::npos);

    // The uid is the first 12 bytes of SHA-256 over "nanos-counter-pid-domain".
    const std::string src = event_uid_source(1'797'152'707'123'456'789LL, 9, 4321, std::nullopt);
    // An empty domain still leaves the trailing dash after the pid.
    EXPECT_EQ(src, "1797152707123456789-9-4321-");
    // A negative nanosecond count keeps its minus sign, so the source starts with a dash.
    EXPECT_EQ(event_uid_source(-5, 0, 1, std::string("a.test")), "-5-0-1-a.test");
}

TEST(EventNew, EpochAndSha256Vectors) {
    // A zero time_point is written as the Unix epoch.
    test::FakeClock epoch(std::chrono::system_clock::time_point{});
    EXPECT_EQ(event_new("x", {}, {}, {}, epoch).occurred_at, "1970-01-01T00:00:00Z");
    const std::string abc = "abc";
    // Hashes the raw bytes of the string and compares the lowercase hex digest with a known value
    // for "abc".
    const auto d =
        platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
    EXPECT_EQ(hex_lower(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace ks
