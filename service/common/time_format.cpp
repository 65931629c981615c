/*
 * Formats a system_clock time point as an RFC 3339 UTC text. floor truncates toward the past, so
 * fractions of a second are dropped rather than rounded, and times before 1970 still fall on the
 * right day.
 */
#include "common/time_format.h"

#include <cstdio>

namespace ks {

std::string format_utc_seconds(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{secs - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

}  // namespace ks
