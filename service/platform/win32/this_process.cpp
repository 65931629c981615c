/*
 * Reports the Windows ID of the running process.
 */
#include "platform/this_process.h"

#include <windows.h>

namespace ks::platform {

std::uint32_t process_id() {
    return ::GetCurrentProcessId();
}

}  // namespace ks::platform
