// Registry texts: UTF-8 here, UTF-16LE with a terminating NUL in the registry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks::protect {

/// UTF-8 to UTF-16LE bytes with the terminating NUL (REG_SZ data). Invalid UTF-8 becomes U+FFFD.
std::vector<std::uint8_t> reg_sz_bytes(std::string_view text);

/// UTF-16LE bytes to UTF-8, unpaired surrogates and a dangling odd byte replaced by U+FFFD.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace ks::protect
