// Splitting a Windows command line into arguments, as the C runtime of a Windows program does,
// so the stand-in starts a service's recorded command line exactly as Windows would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ks::platform::standin {

/// The first argument (the program) ends at the first blank unless it is quoted, and takes no
/// backslash escapes; the rest follow the 2n / 2n+1 backslash rules and "" inside quotes.
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace ks::platform::standin
