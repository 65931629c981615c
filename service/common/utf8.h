// The service's one UTF-8 decoder, over raw bytes: validation, the lossy form of text that must
// be shown whatever it holds, and Unicode white-space trimming.
//
// Policy: well-formed means the Unicode standard's table of well-formed byte sequences: no
// overlong forms, no surrogates (U+D800-U+DFFF), nothing past U+10FFFF. Readers of files and
// request bodies refuse anything else as a whole; only texts shown to a person are repaired, each
// ill-formed run replaced by one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ks {

/// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Length of the well-formed sequence (one code point) that starts `bytes`, or 0 when the first
/// byte starts none.
std::size_t utf8_sequence_length(std::string_view bytes);

/// Bytes as UTF-8 text: each ill-formed run (a byte that starts no well-formed sequence, with the
/// continuation bytes after it that start none either, at most four bytes) becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// Length in bytes of the Unicode white-space character that starts `text`, or 0 when it is
/// none. White space is the Unicode White_Space set (ASCII tab to carriage return, space,
/// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::size_t leading_space_length(std::string_view text);

/// Length in bytes of the Unicode white-space character that ends `text`, or 0 when it is none.
std::size_t trailing_space_length(std::string_view text);

/// Appends the UTF-8 form of one code point (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, std::uint32_t cp);

/// `text` without Unicode white space at either end; works on any bytes.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ks
