/*
 * Gives the current process id as the unsigned 32-bit value the Windows-shaped interface uses.
 */
#include "platform/this_process.h"

#include <unistd.h>

namespace ks::platform {

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace ks::platform
