// The console's control notifications (SetConsoleCtrlHandler). A console run stops on Ctrl-C
// only; the other events keep their system default.
#pragma once

#include <functional>

#include "common/result.h"

namespace ks::platform {

/// Console control events, numbered as Windows numbers them.
enum class ConsoleEvent { ctrl_c = 0, ctrl_break = 1, close = 2, logoff = 5, shutdown = 6 };

/// Installs `handler` for the console's control events. The system calls it on a thread of its
/// own; it answers true when it handled the event (the process then goes on) and false to let the
/// system's default run. The Linux stand-in delivers SIGINT as Ctrl-C and leaves every other
/// signal alone. Call once per process.
Result<void> set_console_ctrl_handler(std::function<bool(ConsoleEvent)> handler);

}  // namespace ks::platform
