/*
 * Formats a time point as local RFC 3339 text with an explicit numeric offset, taking the offset
 * from the platform layer.
 */
#include "device/local_time.h"

#include <cstdio>

#include "platform/local_time.h"

namespace ks::device {

std::chrono::seconds local_offset(std::chrono::system_clock::time_point t) {
    return platform::local_utc_offset(t);
}

std::string format_rfc3339_offset(std::chrono::system_clock::time_point t,
                                  std::chrono::seconds offset) {
    using namespace std::chrono;
    // Shifting first makes the calendar and clock fields below local time, while the offset is
    // written separately at the end.
    const auto shifted = t + offset;
    const auto day = floor<days>(shifted);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<nanoseconds>(shifted - day)};
    const auto nanos = hms.subseconds().count();

    char buf[64];
    int n = std::snprintf(buf, sizeof buf,
                          "%04d-%02u-%02u"
                          "T%02d:%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                          static_cast<int>(hms.minutes().count()),
                          static_cast<int>(hms.seconds().count()));
    std::string out(buf, static_cast<size_t>(n));
    if (nanos != 0) {
        n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
        std::string frac(buf, static_cast<size_t>(n));
        // Trims to millisecond or microsecond groups: 120 ms gives nanos 120000000, which divides
        // by 1000000, so ".120000000" becomes ".120".
        if (nanos % 1'000'000 == 0) {
            frac.resize(4);
        } else if (nanos % 1'000 == 0) {
            frac.resize(7);
        }
        out += frac;
    }
    const long long off = offset.count();
    // The sign is written apart from the magnitude so that -12600 s gives "-03:30" rather than
    // mixed signs; seconds beyond whole minutes are dropped.
    const long long mag = off < 0 ? -off : off;
    n = std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", off < 0 ? '-' : '+', mag / 3600,
                      (mag % 3600) / 60);
    out.append(buf, static_cast<size_t>(n));
    return out;
}

}  // namespace ks::device
