/*
 * Tests the readers of the device API's answers and the builders of the request bodies. Each
 * reader takes the raw response text and returns a result whose error carries a message, checked
 * here only by substring. The body builders are checked against exact texts, so key order and
 * spacing matter.
 */
#include "device/answers.h"

#include <gtest/gtest.h>

#include "device/request_bodies.h"

namespace ks::device {
namespace {

// A policy envelope reads from an object with a `policy` member, ignoring other members, or from a
// one-element array; an empty policy object reads as version 0.
TEST(PolicyEnvelope, ReadsTheObjectAndArrayFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::int64_t version;  // when it reads
        const char* error;     // nullptr: reads
    } cases[] = {
        {R"({"policy":{"version":9,"level":2},"otro":[1]})", 9, nullptr},
        {R"([{"version":4}])", 4, nullptr},
        {R"({"policy":{}})", 0, nullptr},
        {R"({})", 0, "missing field `policy`"},
        {R"({"policy":{},"policy":{}})", 0, "duplicate field `policy`"},
        {R"({"policy":null})", 0, "invalid type: null, expected struct Policy"},
        {R"([])", 0, "invalid length 0, expected struct PolicyEnvelope with 1 element"},
        {R"("x")", 0, "invalid type: string \"x\", expected struct PolicyEnvelope"},
        {R"({"policy":{"level":256}})", 0, "invalid value"},
        {R"({"policy":{}} x)", 0, "trailing"},
    };
    // Error texts are matched with find on full(), so each expected text need only be a fragment
    // of the message.
    for (const auto& c : cases) {
        auto got = read_policy_envelope(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().full();
            EXPECT_EQ(got->version, c.version);
        } else {
            ASSERT_FALSE(got.ok()) << c.text;
            EXPECT_NE(got.error().full().find(c.error), std::string::npos)
                << c.text << " gave " << got.error().full();
        }
    }
}

// Absent and null versions both read as nullopt, and the array form needs exactly two elements.
TEST(Beat, AbsentAndNullNameNoVersion) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> policy;
        std::optional<std::string> list;
        const char* error;
    } cases[] = {
        {R"({"policyVersion":7,"listVersion":"v2","x":{}})", 7, "v2", nullptr},
        {R"({})", std::nullopt, std::nullopt, nullptr},
        {R"({"policyVersion":null,"listVersion":null})", std::nullopt, std::nullopt, nullptr},
        {R"([-3,"")", 0, "", "x"},
        {R"([-3,""])", -3, "", nullptr},
        {R"([7])", 0, "", "invalid length 1, expected struct Beat with 2 elements"},
        {R"({"listVersion":"a","listVersion":"b"})", 0, "", "duplicate field `listVersion`"},
        {R"({"policyVersion":9223372036854775808})", 0, "", "invalid"},
        {R"({"policyVersion":1.5})", 0, "", "invalid"},
        {R"(true)", 0, "", "expected struct Beat"},
        {R"()", 0, "", "EOF"},
    };
    // Here the error column only marks a row as failing; its text is never compared, so such a row
    // passes on any error.
    for (const auto& c : cases) {
        auto got = read_beat(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().full();
            EXPECT_EQ(got->policy_version, c.policy) << c.text;
            EXPECT_EQ(got->list_version, c.list) << c.text;
        } else {
            EXPECT_FALSE(got.ok()) << c.text;
        }
    }
}

TEST(RequestBodies, ExactTexts) {
    // Members come out in alphabetical order with no spaces, a missing list version is written as
    // null, and quotes inside it are escaped.
    EXPECT_EQ(heartbeat_body(std::nullopt, 6, true),
              R"({"appVersion":"windows-0.7.0","listVersion":null,"policyVersion":6,)"
              R"("protection":{"service":true}})");
    EXPECT_EQ(heartbeat_body("2026.1 \"b\"", -2, false),
              R"({"appVersion":"windows-0.7.0","listVersion":"2026.1 \"b\"","policyVersion":-2,)"
              R"("protection":{"service":false}})");

    // Event fields in order: uid, type, category, domain, level and occurrence time.
    Event blocked{"win-000000000000000000000001", "blocked", "explicito", "ñ.test/x", 3,
                  "2026-12-13T09:00:00Z"};
    Event tamper{"win-000000000000000000000002",
                 "tamper_dns_changed",
                 std::nullopt,
                 std::nullopt,
                 std::nullopt,
                 "2026-12-13T09:01:00Z"};
    const Event events[] = {blocked, tamper};
    // Missing optional fields are left out of an event rather than written as null, and the
    // non-ASCII domain is written as raw UTF-8.
    EXPECT_EQ(events_body(events),
              R"({"events":[{"category":"explicito","domain":"ñ.test/x","level":3,)"
              R"("occurredAt":"2026-12-13T09:00:00Z","type":"blocked",)"
              R"("uid":"win-000000000000000000000001"},)"
              R"({"occurredAt":"2026-12-13T09:01:00Z","type":"tamper_dns_changed",)"
              R"("uid":"win-000000000000000000000002"}]})");
    // An empty list still gives an events array.
    EXPECT_EQ(events_body({}), R"({"events":[]})");
}

}  // namespace
}  // namespace ks::device
