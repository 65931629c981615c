/*
 * Gives the local time zone's offset from UTC at an instant, in seconds east of UTC.
 */
#include "platform/local_time.h"

#include <ctime>

namespace ks::platform {

std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    // A failed conversion reads as UTC, a zero offset.
    if (::localtime_r(&secs, &local) == nullptr) return std::chrono::seconds{0};
    return std::chrono::seconds{local.tm_gmtoff};
}

}  // namespace ks::platform
