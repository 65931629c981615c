#include "platform/local_time.h"

#include <windows.h>

namespace ks::platform {

namespace {

// FILETIME counts 100 ns intervals since 1601-01-01; the Unix epoch is this many of them later.
constexpr long long kUnixEpochTicks = 116444736000000000LL;

}  // namespace

std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point t) {
    const long long ticks =
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() *
            10'000'000LL +
        kUnixEpochTicks;
    if (ticks < 0) return std::chrono::seconds{0};
    FILETIME utc_file{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME local_file{};
    if (::FileTimeToSystemTime(&utc_file, &utc) == 0) return std::chrono::seconds{0};
    // The zone's rules for the year of `t`, as the system applies them. This is what
    // SystemTimeToTzSpecificLocalTimeEx does, spelled out: Wine has no such function, and a
    // call to it there ends the process.
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    TIME_ZONE_INFORMATION year_rules{};
    const bool have_year = ::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
                           ::GetTimeZoneInformationForYear(utc.wYear, &zone, &year_rules) != 0;
    if (::SystemTimeToTzSpecificLocalTime(have_year ? &year_rules : nullptr, &utc, &local) == 0 ||
        ::SystemTimeToFileTime(&local, &local_file) == 0)
        return std::chrono::seconds{0};
    const long long local_ticks = (static_cast<long long>(local_file.dwHighDateTime) << 32) |
                                  static_cast<long long>(local_file.dwLowDateTime);
    return std::chrono::seconds{(local_ticks - ticks) / 10'000'000LL};
}

}  // namespace ks::platform
