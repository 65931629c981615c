/*
 * Checks the JSON writer: the string escaper on its own, and one sequence of writer calls rendered
 * both compactly and with indentation.
 */
#include <gtest/gtest.h>

#include "common/json_writer.h"

namespace ks::json {
namespace {

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    std::string out;
    append_escaped(out, std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xb1", 16));
    EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xb1\"");
}

TEST(JsonWriter, CompactAndPrettyForms) {
    // Keys come out in call order, not sorted, and empty containers stay on one line even in the
    // pretty form.
    auto build = [](Writer& w) {
        w.begin_object();
        w.key("a").integer(-1);
        w.key("e").begin_array().end_array();
        w.key("o").begin_object().end_object();
        w.key("l").begin_array().unsigned_integer(2).boolean(false).null().end_array();
        w.end_object();
    };
    Writer compact;
    build(compact);
    EXPECT_EQ(compact.text(), "{\"a\":-1,\"e\":[],\"o\":{},\"l\":[2,false,null]}");
    Writer pretty(true);
    build(pretty);
    EXPECT_EQ(pretty.text(),
              "{\n  \"a\": -1,\n  \"e\": [],\n  \"o\": {},\n  \"l\": [\n    2,\n    false,\n"
              "    null\n  ]\n}");
}

}  // namespace
}  // namespace ks::json
