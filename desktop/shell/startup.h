// The start-up shared by every backend: the configuration built on its own large-stack thread,
// then the backend's shell until the window closes.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"

namespace ksd {

/// Builds the configuration, then runs the shell with the process's arguments (UTF-8, the
/// program path first). Answers the process's exit code.
int start_application(std::vector<std::string> args);

/// The backend's shell (gtk/ or win32/): runs until the window `main` closes or start-up ends.
int run_shell(const Configuration& config, std::vector<std::string> args);

}  // namespace ksd
