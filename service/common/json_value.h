// A parsed JSON text that remembers where each value stood, so record readers can point at it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks::json {

/// A place in the text: 1-based line, and the column of the byte within it (0 right after a
/// line end), counted in bytes.
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
};

enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

struct Member;

/// One JSON value. Object members keep their text order, repeated keys included: whether a
/// repeat is an error is the record reader's decision.
struct Value {
    Kind kind = Kind::null;
    bool boolean = false;
    bool negative = false;             // integer: below zero (then `signed_value` holds it)
    std::uint64_t unsigned_value = 0;  // integer, not negative
    std::int64_t signed_value = 0;     // integer, negative
    std::string text;                  // string: its content; floating: the number as written
    std::vector<Value> items;          // array elements
    std::vector<Member> members;       // object members
    Position start;                    // first byte of the value
    Position end;                      // last byte of the value
};

/// One member of an object; `key_end` is the closing quote of the key.
struct Member {
    std::string key;
    Position key_end;
    Value value;
};

}  // namespace ks::json
