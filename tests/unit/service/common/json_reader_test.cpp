// The strict reader's syntax rules and positions, independent of any record.
#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"

namespace ks::json {
namespace {

// One row per input: the text and a substring the error message must contain.
struct SyntaxCase {
    std::string text;
    std::string error;  // empty: the text parses
};

TEST(JsonParse, StrictSyntaxTable) {
    const SyntaxCase cases[] = {
        {"{}", ""},
        {" \t\r\n[1, -2, 3.5, \"x\", true, false, null] \r\n", ""},
        {"{\"a\":1,}", "syntax error"},                 // trailing comma
        {"[1,]", "syntax error"},                       // trailing comma
        {"{\"a\":1} // c", "trailing characters"},      // comment
        {"/* c */ {}", "syntax error"},                 // comment
        {"{'a':1}", "syntax error"},                    // single quotes
        {"{\"a\":1}{\"b\":2}", "trailing characters"},  // a second value
        {"{} x", "trailing characters"},
        {"1 2", "trailing characters"},
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {"", "syntax error"},
        {"   ", "syntax error"},
        {"{\"a\":\"\xFF\"}", "syntax error"},  // invalid UTF-8 in a string
        {"[\"a\nb\"]", "syntax error"},        // raw control character
        {"[01]", "syntax error"},
        {"[NaN]", "syntax error"},
    };
    // Every failing case must also carry a position; `" at line "` shows that one is there.
    for (const auto& c : cases) {
        auto r = parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.text << " -> " << r.error().full();
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_NE(r.error().message().find(c.error), std::string::npos)
                << c.text << " -> " << r.error().message();
            EXPECT_NE(r.error().message().find(" at line "), std::string::npos);
        }
    }
}

// 128 nested arrays parse. The 129th `[`, at column 129, is the one reported.
TEST(JsonParse, NestingLimitIs128Levels) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse(nested(128)).ok());
    auto deep = parse(nested(129));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 129");
    // A very deep text fails cleanly instead of exhausting the stack.
    EXPECT_FALSE(parse(nested(1'000'000)).ok());
}

TEST(JsonParse, PositionsPointAtTheValue) {
    auto r = parse("{\n  \"a\": 256,\n  \"b\": \"xy\",\n  \"c\": [1]\n}");
    ASSERT_TRUE(r.ok()) << r.error().full();
    const Value& v = *r;
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[0].value.end.line, 2u);
    EXPECT_EQ(v.members[0].value.end.column, 10u);  // the 6 of 256
    EXPECT_EQ(v.members[0].value.start.column, 8u);
    EXPECT_EQ(v.members[1].value.end.column, 11u);  // closing quote
    // The key's closing quote: `  "b"` puts it at column 5.
    EXPECT_EQ(v.members[1].key_end.column, 5u);
    EXPECT_EQ(v.members[2].value.start.line, 4u);
    EXPECT_EQ(v.members[2].value.start.column, 8u);  // the opening bracket
    EXPECT_EQ(v.end.line, 5u);
    EXPECT_EQ(v.end.column, 1u);

    // Trailing positions point at the first extra character. In `{"a":1}  x`, the 7 JSON
    // characters and 2 spaces put `x` at column 10.
    EXPECT_EQ(parse("{\"a\":1}  x").error().message(), "trailing characters at line 1 column 10");
    EXPECT_EQ(parse("12x").error().message(), "trailing characters at line 1 column 3");
    EXPECT_EQ(parse("[1]\n\n {}").error().message(), "trailing characters at line 3 column 2");
}

TEST(JsonParse, IntegersKeepTheirExactValue) {
    // The values are u64 max, i64 min, two integral floats, and u64 max plus one.
    auto r = parse("[18446744073709551615, -9223372036854775808, 2.0, 1e2, 18446744073709551616]");
    ASSERT_TRUE(r.ok());
    const auto& items = r->items;
    EXPECT_EQ(items[0].kind, Kind::integer);
    EXPECT_EQ(items[0].unsigned_value, 18446744073709551615ULL);
    EXPECT_TRUE(items[1].negative);
    EXPECT_EQ(items[1].signed_value, INT64_MIN);
    EXPECT_EQ(items[2].kind, Kind::floating);
    EXPECT_EQ(items[2].text, "2.0");
    EXPECT_EQ(items[3].kind, Kind::floating);
    // `2.0` and `1e2` stay floating even though their values are integral, and the text is kept as
    // written.
    EXPECT_EQ(items[4].kind, Kind::floating);  // past u64: never silently an integer
}

TEST(JsonRead, ScalarReadersCheckTypeAndRange) {
    // Each reported column is the value's last character. In `[256`, the 6 is at column 4; `null`
    // ends at column 19 and `"5"` at column 24.
    auto r = parse("[256, -1, 2.0, null, \"5\", 255, 4294967295, 9223372036854775808]");
    ASSERT_TRUE(r.ok());
    const auto& it = r->items;
    EXPECT_EQ(read_u8(it[0]).error().message(),
              "invalid value: integer `256`, expected u8 at line 1 column 4");
    EXPECT_EQ(read_u8(it[1]).error().message(),
              "invalid value: integer `-1`, expected u8 at line 1 column 8");
    EXPECT_EQ(read_u8(it[2]).error().message(),
              "invalid type: floating point `2.0`, expected u8 at line 1 column 13");
    EXPECT_EQ(read_u8(it[3]).error().message(),
              "invalid type: null, expected u8 at line 1 column 19");
    EXPECT_EQ(read_i64(it[4]).error().message(),
              "invalid type: string \"5\", expected i64 at line 1 column 24");
    EXPECT_EQ(*read_u8(it[5]), 255);
    EXPECT_EQ(*read_u32(it[6]), 4294967295u);
    // 9223372036854775808 is one past i64 max, so `read_i64` rejects it while `read_u64` accepts
    // it.
    EXPECT_FALSE(read_i64(it[7]).ok());
    EXPECT_EQ(*read_u64(it[7]), 9223372036854775808ULL);
}

}  // namespace
}  // namespace ks::json
