// UTF-8 validation and Unicode white-space trimming over raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ks {

/// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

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
