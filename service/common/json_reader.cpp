/*
 * Turns a parsed, positioned Value into typed results and builds read-error texts that point back
 * into the source. describe names what was found, invalid_type and invalid_value pair it with the
 * expected text at the place from place_of, and error_at appends " at line L column C". The scalar
 * readers check kind, then range. read_record and read_map walk containers and hand each present
 * field or member to the caller's callback, returning the first failure unchanged through KS_TRY.
 */
#include "common/json_reader.h"

#include <limits>
#include <string>

namespace ks::json {

std::string position_suffix(Position p) {
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

Error error_at(std::string message, Position p) {
    return Error(message + position_suffix(p));
}

std::string describe(const Value& v) {
    switch (v.kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return v.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::integer:
            // Non-negative integers are stored only in unsigned_value, so the sign decides which
            // field to print: -3 shows as "integer `-3`", 18446744073709551615 as its full
            // unsigned text.
            return "integer `" +
                   (v.negative ? std::to_string(v.signed_value)
                               : std::to_string(v.unsigned_value)) +
                   "`";
        case Kind::floating:
            return "floating point `" + v.text + "`";
        case Kind::string:
            return "string \"" + v.text + "\"";
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
    }
    // Each listed Kind returns above; this is reached only for a kind value outside the
    // enumerators.
    return "value";
}

namespace {

// Scalars are placed at their last byte, containers at their opening bracket.
Position place_of(const Value& v) {
    return (v.kind == Kind::array || v.kind == Kind::object) ? v.start : v.end;
}

template <class T>
Result<T> read_unsigned(const Value& v, std::string_view name) {
    if (v.kind != Kind::integer) return invalid_type(v, name);
    // A number of the wrong size is an invalid value, not an invalid type: for u8, 256 gives
    // "invalid value: integer `256`, expected u8", while the string "5" gives "invalid type".
    if (v.negative || v.unsigned_value > std::numeric_limits<T>::max()) {
        return invalid_value(v, name);
    }
    return static_cast<T>(v.unsigned_value);
}

}  // namespace

Error invalid_type(const Value& v, std::string_view expected) {
    return error_at("invalid type: " + describe(v) + ", expected " + std::string(expected),
                    place_of(v));
}

Error invalid_value(const Value& v, std::string_view expected) {
    return error_at("invalid value: " + describe(v) + ", expected " + std::string(expected),
                    place_of(v));
}

Result<bool> read_bool(const Value& v) {
    if (v.kind != Kind::boolean) return invalid_type(v, "a boolean");
    return v.boolean;
}

Result<std::string> read_string(const Value& v) {
    if (v.kind != Kind::string) return invalid_type(v, "a string");
    return v.text;
}

Result<std::int64_t> read_i64(const Value& v) {
    if (v.kind != Kind::integer) return invalid_type(v, "i64");
    // A negative integer already fits in signed_value, so only the non-negative side needs a range
    // check: 9223372036854775808 fails, 9223372036854775807 passes.
    if (v.negative) return v.signed_value;
    if (v.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid_value(v, "i64");
    }
    return static_cast<std::int64_t>(v.unsigned_value);
}

Result<std::uint64_t> read_u64(const Value& v) {
    return read_unsigned<std::uint64_t>(v, "u64");
}
Result<std::uint32_t> read_u32(const Value& v) {
    return read_unsigned<std::uint32_t>(v, "u32");
}
Result<std::uint8_t> read_u8(const Value& v) {
    return read_unsigned<std::uint8_t>(v, "u8");
}

Result<void> read_record(const Value& v, const RecordShape& shape,
                         const std::function<Result<void>(std::size_t, const Value&)>& field) {
    const std::size_t count = shape.fields.size();
    // In the array form, element i fills field i. A short array passes only if every missing
    // trailing field is defaulted. For example, with three fields and the last one defaulted, two
    // elements read fields 0 and 1 and succeed. One element with field 1 required fails with
    // "invalid length 1", placed at the closing bracket.
    if (v.kind == Kind::array) {
        const std::size_t given = v.items.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i < given) {
                KS_TRY(field(i, v.items[i]));
            } else if (shape.fields[i].presence != Presence::defaulted) {
                return error_at("invalid length " + std::to_string(given) + ", expected " +
                                    std::string(shape.length_text),
                                v.end);
            }
        }
        // Surplus elements are reported only after the first count elements were read, so a field
        // error among them comes first.
        if (given > count) {
            return error_at(
                "invalid length " + std::to_string(given) + ", expected fewer elements in array",
                v.end);
        }
        return {};
    }
    if (v.kind != Kind::object) return invalid_type(v, shape.description);

    // Marks which defined fields were given, to reject a second occurrence and to find missing
    // required fields afterwards.
    std::vector<bool> seen(count, false);
    for (const auto& member : v.members) {
        std::size_t i = 0;
        while (i < count && shape.fields[i].key != member.key)
            ++i;
        if (i == count) continue;  // a key the record does not define
        // The duplicate is placed at the repeated key's closing quote, not at its value.
        if (seen[i]) return error_at("duplicate field `" + member.key + "`", member.key_end);
        seen[i] = true;
        KS_TRY(field(i, member.value));
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Missing defaulted and optional keys leave the caller's record as it was; only required
        // ones fail, placed at the closing brace.
        if (!seen[i] && shape.fields[i].presence == Presence::required) {
            return error_at("missing field `" + std::string(shape.fields[i].key) + "`", v.end);
        }
    }
    return {};
}

Result<void> read_map(const Value& v,
                      const std::function<Result<void>(const std::string&, const Value&)>& entry) {
    if (v.kind != Kind::object) return invalid_type(v, "a map");
    // Members arrive in text order with repeats included; nothing is deduplicated here.
    for (const auto& member : v.members) {
        KS_TRY(entry(member.key, member.value));
    }
    return {};
}

}  // namespace ks::json
