// The command line of korin-selden-guard: the first argument picks the command (none means
// `status`); further arguments are ignored. Command results go to standard output; the caller
// prints a failure as "Error: <text>" on standard error and exits with code 1.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "common/result.h"

namespace ks {

/// `dispatch_command`: runs the named command. Words are compared whole and case-sensitively; an
/// unknown one fails with "comando desconocido: " and the word as typed.
Result<void> dispatch_command(std::span<const std::string> args, std::ostream& out);

}  // namespace ks
