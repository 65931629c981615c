// ASCII case folding: letters A-Z only, every other byte (UTF-8 included) left as it is. For
// protocol names and domain names, whose case rules are ASCII's.
#pragma once

#include <string>
#include <string_view>

namespace ks {

/// The byte with A-Z folded to a-z.
constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with A-Z folded to a-z.
inline std::string ascii_lower(std::string text) {
    for (auto& c : text)
        c = ascii_lower(c);
    return text;
}

/// Whether two texts are equal once A-Z are folded.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace ks
