// Strict parsing on nlohmann-json's SAX interface. nlohmann's events carry no position, so the
// bytes reach its lexer through a counting iterator; its lexer silently skips a byte-order mark,
// so the mark is refused here before parsing starts.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "common/json_reader.h"

namespace ks::json {
namespace {

// Where the lexer has got to: the last byte it took from the input, the one before, and the
// first byte of the token being read (white space, ':' and ',' do not start a value).
struct Cursor {
    Position now{1, 0};
    Position before{1, 0};
    Position token_start{1, 0};
    bool token_started = false;
    std::size_t offset = 0;
    unsigned char last = 0;

    void take(unsigned char b) {
        before = now;
        if (!token_started && b != ' ' && b != '\t' && b != '\n' && b != '\r' && b != ':' &&
            b != ',') {
            token_started = true;
            token_start = Position{now.line, now.column + 1};
        }
        if (b == '\n') {
            ++now.line;
            now.column = 0;
        } else {
            ++now.column;
        }
        ++offset;
        last = b;
    }
};

// A byte iterator that reports every byte nlohmann's input adapter takes to a Cursor.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}

    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        cursor_->take(static_cast<unsigned char>(*p_));
        ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

  private:
    const char* p_ = nullptr;
    Cursor* cursor_ = nullptr;
};

// Keeps only printable ASCII of a library message, so error texts stay clean UTF-8.
std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c >= 0x20 && c < 0x7F) out += c;
    }
    return out;
}

// Turns nlohmann's exception text into ours, without the raw bytes it quotes.
std::string syntax_message(std::string_view what) {
    if (what.find("; expected end of input") != std::string_view::npos)
        return "trailing characters";
    auto at = what.find("syntax error");
    std::string_view body = at == std::string_view::npos ? what : what.substr(at);
    std::string_view expected;
    auto last_read = body.find("; last read: '");
    if (last_read != std::string_view::npos) {
        auto exp = body.rfind("; expected ");
        if (exp != std::string_view::npos && exp > last_read) expected = body.substr(exp);
        body = body.substr(0, last_read);
    }
    return printable(body) + printable(expected);
}

class Builder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit Builder(Cursor& cursor) : cursor_(cursor) {}

    Value root;
    std::optional<Error> error;

    bool null() override { return scalar(Kind::null, cursor_.now); }
    bool boolean(bool b) override {
        Value& v = add(Kind::boolean, cursor_.now);
        v.boolean = b;
        return true;
    }
    bool number_integer(number_integer_t n) override {
        Value& v = add(Kind::integer, number_end(), true);
        if (n < 0) {
            v.negative = true;
            v.signed_value = n;
        } else {
            v.unsigned_value = static_cast<std::uint64_t>(n);
        }
        return true;
    }
    bool number_unsigned(number_unsigned_t n) override {
        Value& v = add(Kind::integer, number_end(), true);
        v.unsigned_value = n;
        return true;
    }
    bool number_float(number_float_t, const string_t& s) override {
        Value& v = add(Kind::floating, number_end(), true);
        v.text = s;
        return true;
    }
    bool string(string_t& s) override {
        Value& v = add(Kind::string, cursor_.now);
        v.text = std::move(s);
        return true;
    }
    bool binary(binary_t&) override { return true; }  // never raised for JSON text
    bool start_object(std::size_t) override { return open(Kind::object); }
    bool key(string_t& k) override {
        Value& obj = *open_.back();
        obj.members.push_back(Member{std::move(k), cursor_.now, Value{}});
        cursor_.token_started = false;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Kind::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        if (!error) error = error_at(syntax_message(ex.what()), cursor_.now);
        return false;
    }

    // Byte offset just past the top-level value (for the trailing-characters position).
    std::size_t root_end_offset = 0;

  private:
    // A number's lexer reads one byte past it (unless the text ended there).
    Position number_end() const {
        return (cursor_.last >= '0' && cursor_.last <= '9') ? cursor_.now : cursor_.before;
    }

    Position start_of_token() const {
        return cursor_.token_started ? cursor_.token_start : cursor_.now;
    }

    Value& add(Kind kind, Position end, bool number = false) {
        Value* slot;
        if (open_.empty()) {
            slot = &root;
        } else if (open_.back()->kind == Kind::array) {
            open_.back()->items.emplace_back();
            slot = &open_.back()->items.back();
        } else {
            slot = &open_.back()->members.back().value;
        }
        slot->kind = kind;
        slot->start = start_of_token();
        slot->end = end;
        cursor_.token_started = false;
        if (open_.empty()) {
            const bool read_past = number && !(cursor_.last >= '0' && cursor_.last <= '9');
            root_end_offset = cursor_.offset - (read_past ? 1 : 0);
        }
        return *slot;
    }

    bool scalar(Kind kind, Position end) {
        add(kind, end);
        return true;
    }

    bool open(Kind kind) {
        if (open_.size() >= kMaxDepth) {
            error = error_at("recursion limit exceeded", cursor_.now);
            return false;
        }
        Value& v = add(kind, cursor_.now);
        open_.push_back(&v);
        return true;
    }

    bool close() {
        Value* v = open_.back();
        open_.pop_back();
        v->end = cursor_.now;
        cursor_.token_started = false;
        if (open_.empty()) root_end_offset = cursor_.offset;
        return true;
    }

    Cursor& cursor_;
    std::vector<Value*> open_;  // containers still open; each is the last child of the one before
};

}  // namespace

Result<Value> parse(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return error_at("expected value (a byte-order mark is not allowed)", Position{1, 1});
    }
    Cursor cursor;
    Builder builder(cursor);
    CountingIterator first(text.data(), &cursor);
    CountingIterator last(text.data() + text.size(), &cursor);
    const bool ok = nlohmann::json::sax_parse(first, last, &builder);
    if (ok && !builder.error) return std::move(builder.root);
    if (builder.error) {
        // Place "trailing characters" at the first byte after the value, as a reader expects.
        if (builder.error->message().rfind("trailing characters", 0) == 0) {
            Position p{1, 0};
            std::size_t i = 0;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (i >= builder.root_end_offset && c != ' ' && c != '\t' && c != '\n' &&
                    c != '\r') {
                    break;
                }
                if (c == '\n') {
                    ++p.line;
                    p.column = 0;
                } else {
                    ++p.column;
                }
            }
            ++p.column;
            return error_at("trailing characters", p);
        }
        return std::move(*builder.error);
    }
    return error_at("syntax error", cursor.now);
}

}  // namespace ks::json
