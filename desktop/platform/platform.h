// What differs between operating systems for the desktop shell. One backend per system, same
// file names: linux/ here, win32/ for the Windows build.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ksd::platform {

/// How this program file was installed; the updater picks feed entries and starts installers
/// by it.
std::string_view installer_type();

/// The running program file's full path.
ks::Result<std::filesystem::path> executable_path();

/// Opens `url` with the user's default handler for its scheme, never through a shell.
ks::Result<void> open_with_default_handler(const std::string& url);

/// Shows `item` selected in its `folder` through the desktop's file manager (its D-Bus
/// interface when a session bus is there, else the folder's default handler); never a shell.
/// Blocks up to a few seconds on the bus: call it off the user-interface thread.
ks::Result<void> reveal_in_folder(const std::filesystem::path& item,
                                  const std::filesystem::path& folder);

/// Starts the verified installer at `path` in passive mode (progress only, no questions).
ks::Result<void> start_installer(const std::filesystem::path& path);

/// Registers the program as the current user's handler of `scheme`, overwriting any earlier
/// registration; nothing is ever removed.
ks::Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe);

}  // namespace ksd::platform
