// The machine's time zone.
#pragma once

#include <chrono>

namespace ks::platform {

/// The local time's offset from UTC at `t` (daylight saving included); 0 when the system cannot
/// tell.
std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point t);

}  // namespace ks::platform
