/*
 * Serializes the handover record in two wire forms: a length-prefixed byte frame of NUL-terminated
 * UTF-8 texts, and a UTF-16 sequence of NUL-terminated texts. Both encoders cut each text at its
 * first NUL so the terminators stay unambiguous. Both decoders split on NUL and build the record
 * through record_of, which needs the working folder plus at least one argument. handover_length
 * reads the 4-byte prefix so a reader knows how many payload bytes to pass to decode_handover. The
 * UTF-8 and UTF-16 converters replace ill-formed input with U+FFFD instead of failing.
 */
#include "core/handover.h"

#include <algorithm>
#include <utility>

namespace ksd {

namespace {

// The record from its texts in order: the working folder, then at least one argument.
ks::Result<Handover> record_of(std::vector<std::string> texts) {
    // Fewer than two texts means no arguments at all; an empty text between two NULs still counts
    // as one.
    if (texts.size() < 2) return ks::fail("registro de traspaso sin argumentos");
    Handover record;
    record.working_dir = std::move(texts.front());
    record.args.assign(std::make_move_iterator(texts.begin() + 1),
                       std::make_move_iterator(texts.end()));
    return record;
}

}  // namespace

std::vector<std::uint8_t> encode_handover(const Handover& record) {
    // Four placeholder bytes are reserved up front and overwritten with the payload size once all
    // texts are in.
    std::vector<std::uint8_t> out(4);
    auto put = [&](const std::string& text) {
        // A NUL cannot come from a command line; cutting there keeps the framing intact.
        const auto end = std::find(text.begin(), text.end(), '\0');
        out.insert(out.end(), text.begin(), end);
        out.push_back(0);
    };
    put(record.working_dir);
    for (const auto& arg : record.args)
        put(arg);
    const auto size = static_cast<std::uint32_t>(out.size() - 4);
    // Little-endian: working folder "/h" and argument "p" give the 5-byte payload /h NUL p NUL and
    // the prefix 05 00 00 00.
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    return out;
}

ks::Result<std::size_t> handover_length(std::span<const std::uint8_t, 4> prefix) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i)
        size |= static_cast<std::size_t>(prefix[i]) << (8 * i);
    // Zero is refused as well, since a valid payload holds at least two NUL-terminated texts; the
    // upper limit caps what the reader allocates.
    if (size == 0 || size > kMaxHandoverBytes)
        return ks::fail("registro de traspaso con longitud no válida");
    return size;
}

ks::Result<Handover> decode_handover(std::span<const std::uint8_t> payload) {
    // Requiring a final NUL means every byte belongs to a terminated text, so no partial text is
    // left over after the loop.
    if (payload.empty() || payload.back() != 0) return ks::fail("registro de traspaso incompleto");
    std::vector<std::string> texts;
    std::string current;
    for (auto byte : payload) {
        if (byte == 0) {
            texts.push_back(std::move(current));
            current.clear();
        } else {
            current += static_cast<char>(byte);
        }
    }
    return record_of(std::move(texts));
}

namespace {

// The code point of the well-formed UTF-8 sequence that starts `in` and its length, or a
// length of 0 when none starts there (overlong forms, surrogates and values past U+10FFFF
// included).
std::pair<std::uint32_t, std::size_t> next_code_point(std::string_view in) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    std::uint32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0)
        n = 2, cp = b0 & 0x1Fu, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        n = 3, cp = b0 & 0x0Fu, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        n = 4, cp = b0 & 0x07u, min = 0x10000;
    else
        return {0, 0};
    // Too few bytes remain for the length the lead byte announces.
    if (in.size() < n) return {0, 0};
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    // The min check catches overlong forms: C0 80 decodes to 0, below the two-byte minimum 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, n};
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    // Each input byte yields at most one unit (a four-byte sequence yields two), so the input size
    // is an upper bound.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        auto [cp, n] = next_code_point(utf8);
        if (n == 0) {
            // Each byte that starts no well-formed sequence becomes one U+FFFD.
            cp = 0xFFFD;
            n = 1;
        }
        // Above U+FFFF a surrogate pair is emitted: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D
        // and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        utf8.remove_prefix(n);
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t cp = units[i];
        // Only a high surrogate directly followed by a low one combines; any other surrogate unit
        // becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

// No length prefix here; the decoder checks the unit count against kMaxHandoverBytes / 2 itself.
std::u16string encode_handover_utf16(const Handover& record) {
    std::u16string out;
    auto put = [&](const std::string& text) {
        const auto end = std::find(text.begin(), text.end(), '\0');
        out += utf8_to_utf16(
            std::string_view(text.data(), static_cast<std::size_t>(end - text.begin())));
        out.push_back(u'\0');
    };
    put(record.working_dir);
    for (const auto& arg : record.args)
        put(arg);
    return out;
}

ks::Result<Handover> decode_handover_utf16(std::u16string_view units) {
    // The byte limit halved, since each unit takes two bytes.
    if (units.size() > kMaxHandoverBytes / 2)
        return ks::fail("registro de traspaso demasiado largo");
    if (units.empty() || units.back() != u'\0') return ks::fail("registro de traspaso incompleto");
    std::vector<std::string> texts;
    std::size_t start = 0;
    // Because the last unit is NUL, every text ends at a NUL and nothing remains after the loop.
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] != u'\0') continue;
        texts.push_back(utf16_to_utf8(units.substr(start, i - start)));
        start = i + 1;
    }
    return record_of(std::move(texts));
}

}  // namespace ksd
