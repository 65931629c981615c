// UTF-8 <-> UTF-16 for the wide Win32 calls.
#pragma once

#include <string>
#include <string_view>

namespace ks::platform::win32 {

/// UTF-16 from UTF-8; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);

/// UTF-8 from UTF-16; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

}  // namespace ks::platform::win32
