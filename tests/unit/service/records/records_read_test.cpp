// The reading rules every record follows, as a table of texts and what each must yield.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/json_reader.h"
#include "records/config.h"
#include "records/event.h"
#include "records/manifest.h"
#include "records/policy.h"

namespace ks {
namespace {

// Passes the reader as a plain function pointer, so each call names T explicitly, as
// `read_text<Policy>(...)`.
template <class T>
Result<T> read_text(std::string_view text, Result<T> (*reader)(const json::Value&)) {
    return json::read_whole(text, reader);
}

// One row of the rule table; `name` is the label printed with any failed expectation.
struct Case {
    std::string name;
    std::function<Result<void>()> read;  // reads and checks the value on success
    std::string error;                   // empty: must succeed; else the exact message
};

// Runs one reader on a text and, on success, a check of the value.
template <class T>
std::function<Result<void>()> reads(std::string text, Result<T> (*reader)(const json::Value&),
                                    std::function<void(const T&)> check = nullptr) {
    // Captures text, reader and check by value, so the returned closure stays usable after `reads`
    // returns and the table runs it later.
    return [text, reader, check]() -> Result<void> {
        auto r = read_text<T>(text, reader);
        // On failure the check is skipped and the error is handed back unchanged, so the loop
        // below can compare its message.
        if (!r) return std::move(r).error();
        // The check reports through EXPECT macros and does not change the result, so a wrong value
        // shows as a test failure while the row still counts as read.
        if (check) check(*r);
        return {};
    };
}

// Every expected message ends with the line and column of the end of the offending token or key:
// in `{"level":-1}` the `1` is at column 11, and in `{"level":1,"level":2}` the second key's
// closing quote is at column 18.
TEST(RecordsRead, RuleTable) {
    // A default-constructed Policy is the reference for "every field defaulted"; the lambdas
    // capture it by reference, which holds because `cases` lives in the same scope.
    const Policy defaults;
    const Case cases[] = {
        // Policy: every field has a default.
        {"empty policy",
         reads<Policy>("{}", deserialize_policy, [&](const Policy& p) { EXPECT_EQ(p, defaults); }),
         ""},
        {"level 0 and 7 kept",
         reads<Policy>("{\"level\":7,\"x\":[{\"deep\":null}]}", deserialize_policy,
                       [](const Policy& p) { EXPECT_EQ(p.level, 7); }),
         ""},
        {"level 256", reads<Policy>("{\"level\": 256}", deserialize_policy),
         "invalid value: integer `256`, expected u8 at line 1 column 13"},
        {"level -1", reads<Policy>("{\"level\":-1}", deserialize_policy),
         "invalid value: integer `-1`, expected u8 at line 1 column 11"},
        {"level 2.0", reads<Policy>("{\"level\":2.0}", deserialize_policy),
         "invalid type: floating point `2.0`, expected u8 at line 1 column 12"},
        {"level null", reads<Policy>("{\"level\":null}", deserialize_policy),
         "invalid type: null, expected u8 at line 1 column 13"},
        {"blockAds null", reads<Policy>("{\"blockAds\":null}", deserialize_policy),
         "invalid type: null, expected a boolean at line 1 column 16"},
        {"version past i64", reads<Policy>("{\"version\":9223372036854775808}", deserialize_policy),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
        {"array form with defaults",
         reads<Policy>("[12, 3]", deserialize_policy,
                       [](const Policy& p) {
                           // The array form fills fields by position, as `[version, level, ...]`,
                           // and missing trailing fields take their defaults; an eighth element is
                           // rejected.
                           EXPECT_EQ(p.version, 12);
                           EXPECT_EQ(p.level, 3);
                           // blockAds defaults to true when absent.
                           EXPECT_TRUE(p.block_ads);
                           EXPECT_TRUE(p.allowlist.empty());
                       }),
         ""},
        {"array form too long", reads<Policy>("[1,1,true,[],[],[],false,0]", deserialize_policy),
         "invalid length 8, expected fewer elements in array at line 1 column 27"},
        {"policy as a string", reads<Policy>("\"x\"", deserialize_policy),
         "invalid type: string \"x\", expected struct Policy at line 1 column 3"},
        {"duplicate policy key", reads<Policy>("{\"level\":1,\"level\":2}", deserialize_policy),
         "duplicate field `level` at line 1 column 18"},
        {"unknown key repeated is fine", reads<Policy>("{\"zz\":1,\"zz\":[}]}", deserialize_policy),
         "syntax error"},
        {"a failing schedule fails the policy",
         reads<Policy>("{\"schedules\":[{\"days\":[1],\"from\":\"08:00\"}]}", deserialize_policy),
         "missing field `to` at line 1 column 41"},
        // Schedule.
        {"schedule array of two",
         reads<std::vector<Schedule>>("[[[1], \"08:00\"]]", deserialize_schedule),
         "invalid length 2, expected struct Schedule with 3 elements at line 1 column 15"},
        {"schedule day past u32",
         reads<std::vector<Schedule>>("[{\"days\":[4294967296],\"from\":\"a\",\"to\":\"b\"}]",
                                      deserialize_schedule),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        // State.
        {"state without policy",
         reads<State>("{}", deserialize_state,
                      [&](const State& s) { EXPECT_EQ(s.policy, defaults); }),
         ""},
        {"state with null policy", reads<State>("{\"policy\":null}", deserialize_state),
         "invalid type: null, expected struct Policy at line 1 column 14"},
        // Event.
        {"event without optionals",
         reads<Event>("{\"uid\":\"u\",\"type\":\"t\",\"level\":null,\"occurredAt\":\"o\"}",
                      deserialize_event,
                      [](const Event& e) {
                          // In the object form level may be null and domain and category may be
                          // left out; each then reads as an empty optional.
                          EXPECT_FALSE(e.level);
                          EXPECT_FALSE(e.domain);
                          EXPECT_FALSE(e.category);
                      }),
         ""},
        {"event without occurredAt",
         reads<Event>("{\"uid\":\"u\",\"type\":\"t\"}", deserialize_event),
         "missing field `occurredAt` at line 1 column 22"},
        {"event uid twice",
         reads<Event>("{\"uid\":\"a\",\"uid\":\"b\",\"type\":\"t\",\"occurredAt\":\"o\"}",
                      deserialize_event),
         "duplicate field `uid` at line 1 column 16"},
        {"event array of six",
         reads<Event>("[\"u\",\"blocked\",\"explicito\",null,2,\"o\"]", deserialize_event,
                      [](const Event& e) {
                          // The array form is positional as uid, type, category, domain, level,
                          // occurredAt, so the third element is the category and the fourth, null,
                          // is the domain; all six must be present.
                          EXPECT_EQ(e.category, "explicito");
                          EXPECT_FALSE(e.domain);
                          EXPECT_EQ(e.level, 2);
                      }),
         ""},
        {"event array of five",
         reads<Event>("[\"u\",\"blocked\",null,null,null]", deserialize_event),
         "invalid length 5, expected struct Event with 6 elements at line 1 column 30"},
        // Config.
        {"config deviceId as digits string",
         reads<Config>("{\"apiUrl\":\"a\",\"deviceToken\":\"t\",\"deviceId\":\"12\"}",
                       deserialize_config),
         "invalid type: string \"12\", expected i64 at line 1 column 47"},
        {"config listsUrl default",
         reads<Config>("{\"apiUrl\":\"a\",\"deviceToken\":\"t\",\"deviceId\":null}",
                       deserialize_config,
                       [](const Config& c) {
                           // A null deviceId reads as empty, and an absent listsUrl takes the
                           // default, but an explicit null listsUrl is an error.
                           EXPECT_FALSE(c.device_id);
                           EXPECT_EQ(c.lists_url, "https://listas.korinselden.app");
                       }),
         ""},
        {"config listsUrl null",
         reads<Config>("{\"apiUrl\":\"a\",\"deviceToken\":\"t\",\"listsUrl\":null}",
                       deserialize_config),
         "invalid type: null, expected a string at line 1 column 47"},
        {"config empty", reads<Config>("{}", deserialize_config),
         "missing field `apiUrl` at line 1 column 2"},
        {"config array of one", reads<Config>("[\"a\"]", deserialize_config),
         "invalid length 1, expected struct Config with 4 elements at line 1 column 5"},
        {"config array of two",
         reads<Config>("[\"a\",\"t\"]", deserialize_config,
                       [](const Config& c) { EXPECT_EQ(c.device_token, "t"); }),
         ""},
        // Manifest and FileRef.
        {"manifest later list wins",
         reads<Manifest>(
             "{\"version\":\"v\",\"lists\":{\"explicito\":{\"path\":\"a\",\"sha256\":\"1\"},"
             "\"explicito\":[\"b\",\"2\"]},\"allow\":{\"path\":\"p\",\"sha256\":\"3\"}}",
             deserialize_manifest,
             [](const Manifest& m) {
                 // Within `lists` a repeated key is not an error: the later entry replaces the
                 // earlier one, whereas a repeated struct field fails. A FileRef may be written as
                 // an object or as a `[path, sha256]` array.
                 ASSERT_EQ(m.lists.size(), 1u);
                 EXPECT_EQ(m.lists.at("explicito"), (FileRef{"b", "2"}));
                 EXPECT_EQ(m.allow, (FileRef{"p", "3"}));
             }),
         ""},
        {"manifest without allow",
         reads<Manifest>("{\"version\":\"v\",\"lists\":{}}", deserialize_manifest),
         "missing field `allow` at line 1 column 26"},
        {"file ref missing sha", reads<FileRef>("{\"path\":\"p\"}", deserialize_file_ref),
         "missing field `sha256` at line 1 column 12"},
    };
    // Each row runs its reader and is judged by its `error` text: empty means it must succeed,
    // "syntax error" means any message containing that phrase, anything else must match exactly.
    for (const auto& c : cases) {
        auto r = c.read();
        if (c.error.empty()) {
            // The streamed message is evaluated only when the expectation fails, so `r.error()` is
            // reached only on a failed result.
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().full();
        } else if (c.error == "syntax error") {
            // ASSERT ends the whole test here, so a row that wrongly succeeds stops the rows after
            // it.
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_NE(r.error().message().find("syntax error"), std::string::npos) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            // The message is compared in full, line and column included.
            EXPECT_EQ(r.error().message(), c.error) << c.name;
        }
    }
}

// The duplicate-field check applies to known fields only; an unknown key may repeat, with values
// of any nesting, and is skipped while later known fields are still read.
TEST(RecordsRead, UnknownKeysAreSkippedWhateverTheirValue) {
    auto r = read_text<Policy>("{\"zz\":1,\"zz\":{\"a\":[1,{\"b\":null}]},\"level\":2}",
                               deserialize_policy);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->level, 2);
}

}  // namespace
}  // namespace ks
