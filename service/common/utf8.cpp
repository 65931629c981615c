/*
 * Validates, repairs, trims and encodes UTF-8. utf8_sequence_length measures one well-formed
 * sequence at the start of the bytes, rejecting overlong forms, surrogates and code points past
 * U+10FFFF, and returns 0 otherwise. is_valid_utf8 and lossy_utf8 walk text with it. The trimming
 * functions test the first or last one to three bytes against space_length_of.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace ks {
namespace {

std::uint8_t byte_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

// Length of the white-space character encoded by exactly these bytes, else 0.
std::size_t space_length_of(std::string_view c) {
    if (c.size() == 1) {
        const auto b = byte_at(c, 0);
        // Accepts the space byte plus 0x09 to 0x0D: tab, line feed, vertical tab, form feed and
        // carriage return.
        return (b == 0x20 || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
    }
    if (c.size() == 2) {
        // The only two-byte spaces accepted are U+0085 and U+00A0.
        return (byte_at(c, 0) == 0xC2 && (byte_at(c, 1) == 0x85 || byte_at(c, 1) == 0xA0)) ? 2 : 0;
    }
    if (c.size() == 3) {
        const auto b0 = byte_at(c, 0), b1 = byte_at(c, 1), b2 = byte_at(c, 2);
        if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
        if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
        if (b0 != 0xE2) return 0;
        if (b1 == 0x80) {
            // E2 80 80 to 8A are U+2000 to U+200A; A8, A9 and AF are U+2028, U+2029 and U+202F.
            return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
        }
        return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    }
    return 0;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const std::uint8_t b = byte_at(bytes, 0);
    if (b < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    // C0 and C1 would encode only overlong forms, and F5 and above would exceed U+10FFFF. They
    // fall through to 0, as do continuation bytes appearing as a lead.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;  // no overlongs
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence needs need+1 bytes, so a truncated one fails: "\xE2\x82" has need 2 but size 2.
    if (bytes.size() <= need) return 0;
    // Only the first continuation byte has a narrowed range; later ones just need the 10xxxxxx
    // form.
    if (byte_at(bytes, 1) < lo || byte_at(bytes, 1) > hi) return 0;
    for (std::size_t k = 2; k <= need; ++k) {
        if ((byte_at(bytes, k) & 0xC0) != 0x80) return 0;
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        // Fast path: eight ASCII bytes at a time.
        if (bytes.size() >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data(), 8);
            // memcpy reads the eight bytes without an alignment requirement. If no high bit is
            // set, all eight are ASCII.
            if ((word & 0x8080808080808080ULL) == 0) {
                bytes.remove_prefix(8);
                continue;
            }
        }
        const std::size_t len = utf8_sequence_length(bytes);
        if (len == 0) return false;
        bytes.remove_prefix(len);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t len = utf8_sequence_length(bytes);
        if (len != 0) {
            out.append(bytes.substr(0, len));
            bytes.remove_prefix(len);
            continue;
        }
        out += "\xEF\xBF\xBD";
        std::size_t skip = 1;
        // A rejected lead swallows up to three following continuation bytes into the same
        // replacement. E2 82 41 fails because 41 is no continuation byte. It yields one U+FFFD for
        // E2 82, then "A".
        while (skip < bytes.size() && skip < 4 && (byte_at(bytes, skip) & 0xC0) == 0x80 &&
               utf8_sequence_length(bytes.substr(skip)) == 0)
            ++skip;
        bytes.remove_prefix(skip);
    }
    return out;
}

std::size_t leading_space_length(std::string_view text) {
    // Tries the one-, two- and three-byte prefixes in turn and returns the first length that is a
    // whole space character.
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        if (space_length_of(text.substr(0, n)) != 0) return n;
    }
    return 0;
}

std::size_t trailing_space_length(std::string_view text) {
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        if (space_length_of(text.substr(text.size() - n)) != 0) return n;
    }
    return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Each pass strips one character, so the loops repeat until a non-space remains or the text is
    // empty.
    while (std::size_t n = leading_space_length(text))
        text.remove_prefix(n);
    while (std::size_t n = trailing_space_length(text))
        text.remove_suffix(n);
    return text;
}

// The value of cp picks one to four bytes. For example, U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29
// = A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace ks
