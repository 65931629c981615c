// The strict JSON reader every record of the service goes through.
//
// A whole text is parsed first (RFC 8259 only: no comments, no trailing commas, no byte-order
// mark, nothing but white space after the value, at most 128 levels of nesting) into a
// positioned `Value`; record readers then walk it with the helpers below. Every error text ends
// with " at line L column C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"

namespace ks::json {

/// Deepest nesting of arrays and objects a text may have.
inline constexpr std::size_t kMaxDepth = 128;

/// Parses a whole text strictly into a positioned value.
Result<Value> parse(std::string_view text);

/// Parses a whole text and reads it with `reader` (a function from `const Value&` to a Result).
template <class Reader>
auto read_whole(std::string_view text, Reader&& reader)
    -> decltype(reader(std::declval<const Value&>())) {
    KS_TRY_ASSIGN(auto value, parse(text));
    return reader(value);
}

/// " at line L column C".
std::string position_suffix(Position p);

/// An error whose text is `message` followed by the position suffix.
Error error_at(std::string message, Position p);

/// What a value is, as read-error texts name it: "string \"x\"", "integer `5`", "null", ...
std::string describe(const Value& v);

/// "invalid type: <what was found>, expected <expected>", placed at the value.
Error invalid_type(const Value& v, std::string_view expected);

/// "invalid value: <what was found>, expected <expected>", placed at the value.
Error invalid_value(const Value& v, std::string_view expected);

/// A JSON boolean.
Result<bool> read_bool(const Value& v);
/// A JSON string.
Result<std::string> read_string(const Value& v);
/// A JSON integer within the signed 64-bit range.
Result<std::int64_t> read_i64(const Value& v);
/// A JSON integer within the unsigned 64-bit range.
Result<std::uint64_t> read_u64(const Value& v);
/// A JSON integer within 0-4294967295.
Result<std::uint32_t> read_u32(const Value& v);
/// A JSON integer within 0-255.
Result<std::uint8_t> read_u8(const Value& v);

/// Stores a successful read into `slot`, or passes its error on.
template <class T, class U>
Result<void> store(Result<T> r, U& slot) {
    KS_TRY_ASSIGN(slot, std::move(r));
    return {};
}

/// `null` as absent, anything else through `reader`.
template <class Reader>
auto read_optional(const Value& v, Reader&& reader)
    -> Result<std::optional<std::decay_t<decltype(*reader(v))>>> {
    using T = std::decay_t<decltype(*reader(v))>;
    if (v.kind == Kind::null) return std::optional<T>{};
    KS_TRY_ASSIGN(auto r, reader(v));
    return std::optional<T>{std::move(r)};
}

/// A JSON array whose every element goes through `reader`.
template <class Reader>
auto read_list(const Value& v, Reader&& reader)
    -> Result<std::vector<std::decay_t<decltype(*reader(v))>>> {
    using T = std::decay_t<decltype(*reader(v))>;
    if (v.kind != Kind::array) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        KS_TRY_ASSIGN(auto r, reader(item));
        out.push_back(std::move(r));
    }
    return out;
}

/// How a record field behaves when it is left out.
enum class Presence : std::uint8_t {
    required,   // missing: the read fails (object and array form)
    defaulted,  // missing: the field keeps its default (object and array form)
    optional,   // missing key: absent; in the array form the element must still be there
};

struct FieldDef {
    std::string_view key;
    Presence presence;
};

/// The shape of a record: its description ("struct Policy"), the array-form length text
/// ("struct Schedule with 3 elements", empty when every field has a default) and its fields in
/// order.
struct RecordShape {
    std::string_view description;
    std::string_view length_text;
    std::span<const FieldDef> fields;
};

/// Reads a record from an object or from an array of its fields in order. `field(index, value)`
/// decodes one present field (null included: the field decides whether null is allowed); the
/// caller's record starts at its defaults. Unknown keys are skipped; a defined key given twice
/// fails; a missing required field fails; the first failure ends the read.
Result<void> read_record(const Value& v, const RecordShape& shape,
                         const std::function<Result<void>(std::size_t, const Value&)>& field);

/// Reads a JSON object as a map: `entry(key, value)` for every member in order, so of a repeated
/// key the later value wins if the caller overwrites.
Result<void> read_map(const Value& v,
                      const std::function<Result<void>(const std::string&, const Value&)>& entry);

}  // namespace ks::json
