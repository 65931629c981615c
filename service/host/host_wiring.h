// The service-management commands and the service entry on the machine's real pieces: the
// system's service manager and processes, the registry and adapter table, the data folder and
// the immediate tamper report. The command dispatcher calls these.
#pragma once

#include <iosfwd>

#include "common/result.h"

namespace ks {

/// `install`, `stop`, `uninstall`: their success line goes to `out`.
Result<void> command_install(std::ostream& out);
Result<void> command_stop(std::ostream& out);
Result<void> command_uninstall(std::ostream& out);

/// `service`: the service manager's entry; prints nothing.
Result<void> command_service(std::ostream& out);

}  // namespace ks
