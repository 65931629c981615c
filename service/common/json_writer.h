// JSON output in the two forms the service writes: compact (wire and events.jsonl) and pretty
// with a two-space indent (config.json and state.json).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ks::json {

/// Appends `s` as a JSON string: quote and reverse solidus escaped, control characters as
/// \b \f \n \r \t or \u00xx (lower-case hex), everything else (non-ASCII, "/") as is.
void append_escaped(std::string& out, std::string_view s);

/// Builds one JSON text. The caller emits a well-formed sequence of calls (a key before each
/// object member's value); the writer places commas, and in pretty form line ends and indents.
class Writer {
  public:
    /// A compact writer, or a pretty one (two spaces per level, ": " after keys, no final line
    /// end, empty containers as "[]" and "{}").
    explicit Writer(bool pretty = false) : pretty_(pretty) {}

    /// Opens an object.
    Writer& begin_object();
    /// Closes the innermost object.
    Writer& end_object();
    /// Opens an array.
    Writer& begin_array();
    /// Closes the innermost array.
    Writer& end_array();
    /// The key of the next object member.
    Writer& key(std::string_view k);
    /// A string value.
    Writer& string(std::string_view s);
    /// A signed integer value.
    Writer& integer(std::int64_t n);
    /// An unsigned integer value.
    Writer& unsigned_integer(std::uint64_t n);
    /// A boolean value.
    Writer& boolean(bool b);
    /// A null value.
    Writer& null();

    /// The text written so far.
    const std::string& text() const { return out_; }
    /// Hands the text over.
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void open(char bracket);
    void close(char bracket);

    bool pretty_;
    bool after_key_ = false;
    std::string out_;
    std::vector<bool> has_items_;  // one per open container
};

}  // namespace ks::json
