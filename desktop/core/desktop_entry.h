// The desktop entry and default-handler setting that register the URL scheme for the user.
#pragma once

#include <string>
#include <string_view>

namespace ksd {

/// One Exec argument quoted by the desktop-entry rules: inside double quotes, with '"', '`',
/// '$' and '\' escaped by a backslash, then every backslash doubled for the string value;
/// '%' becomes "%%" so it is not read as a field code.
std::string quote_exec_arg(std::string_view arg);

/// The whole .desktop file for the program at `exe`, handling `scheme` with "%u".
std::string desktop_entry_text(std::string_view exe, std::string_view scheme);

/// `mimeapps` with the default handler for x-scheme-handler/`scheme` set to `desktop_id` in
/// its [Default Applications] group; every other line is kept as it was.
std::string set_default_handler(std::string_view mimeapps, std::string_view scheme,
                                std::string_view desktop_id);

}  // namespace ksd
