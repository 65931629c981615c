// What a program does first: standard streams that write the texts exactly as given, and the
// command-line arguments in UTF-8.
#pragma once

#include <string>
#include <vector>

namespace ks::platform {

/// Puts standard output and error in binary mode (a "\n" stays one LF; on Windows the C runtime
/// would write CRLF) and returns the arguments after the program's name in UTF-8 (on Windows
/// read from the wide command line, since `argv` arrives in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace ks::platform
