// Operating-system error texts: the system's message for a code, shown as
// "<message> (os error N)" wherever an operating-system error reaches a user.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace ks::platform {

/// The system's message for a native error code (errno on Linux, GetLastError on Windows).
std::string native_error_message(int code);

/// The cause behind a native error code.
ErrorCause native_error_cause(int code);

/// The message for a Windows error code, as the backends report registry, adapter and service
/// failures (on Windows the system's own text; the stand-in keeps a table of the codes it uses).
std::string windows_error_message(std::uint32_t code);

/// "<message> (os error N)".
std::string os_error_text(const std::string& message, long long code);

/// An Error for a native error code, carrying its cause and the code.
Error native_error(int code);

/// An Error for a Windows error code, carrying its cause and the code.
Error windows_error(std::uint32_t code);

}  // namespace ks::platform
