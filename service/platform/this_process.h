// Facts about the running process.
#pragma once

#include <cstdint>

namespace ks::platform {

/// The operating system's id of this process.
std::uint32_t process_id();

}  // namespace ks::platform
