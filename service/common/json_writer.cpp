/*
 * Builds one JSON text incrementally in out_. has_items_ holds a flag per open container saying
 * whether it already has an element. before_value reads that flag to place a comma and, in pretty
 * form, a line end plus two spaces per open level. after_key_ makes the value that follows a key
 * attach directly to it. Calls must pair begin and end, and close expects at least one container
 * to be open.
 */
#include "common/json_writer.h"

#include <string>

namespace ks::json {

void append_escaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (b < 0x20) {
                    out += "\\u00";
                    out += kHex[b >> 4];
                    out += kHex[b & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void Writer::before_value() {
    // The key already placed the comma and indent, so its value follows the separator directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A top-level value has no container and needs no separator.
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) {
        out_ += '\n';
        // The indent is the depth after opening, so a member inside an object inside an array gets
        // four spaces.
        out_.append(2 * has_items_.size(), ' ');
    }
}

void Writer::open(char bracket) {
    before_value();
    out_ += bracket;
    has_items_.push_back(false);
}

void Writer::close(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    // An empty container closes as "{}" or "[]". Otherwise the bracket goes on its own line, at
    // the parent's depth, measured after the pop.
    if (pretty_ && had_items) {
        out_ += '\n';
        out_.append(2 * has_items_.size(), ' ');
    }
    out_ += bracket;
}

Writer& Writer::begin_object() {
    open('{');
    return *this;
}
Writer& Writer::end_object() {
    close('}');
    return *this;
}
Writer& Writer::begin_array() {
    open('[');
    return *this;
}
Writer& Writer::end_array() {
    close(']');
    return *this;
}

Writer& Writer::key(std::string_view k) {
    before_value();
    append_escaped(out_, k);
    out_ += pretty_ ? ": " : ":";
    // The key passed through before_value for its own comma and indent; this flag keeps the value
    // from getting another.
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    before_value();
    append_escaped(out_, s);
    return *this;
}
Writer& Writer::integer(std::int64_t n) {
    before_value();
    out_ += std::to_string(n);
    return *this;
}
Writer& Writer::unsigned_integer(std::uint64_t n) {
    before_value();
    out_ += std::to_string(n);
    return *this;
}
Writer& Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}
Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

}  // namespace ks::json
