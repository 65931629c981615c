// The strictness the filter applies now: the policy's level, raised to 3 inside a risk window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/policy.h"

namespace ks {

/// The local wall-clock moment that matters to schedules: weekday (0 = Sunday ... 6 = Saturday),
/// hour and minute. Seconds are never used.
struct LocalTime {
    unsigned weekday = 0;
    unsigned hour = 0;
    unsigned minute = 0;
};

/// The local weekday, hour and minute of an instant, in the system's current time zone.
LocalTime local_time_of(std::chrono::system_clock::time_point t);

/// A schedule time read as "%H:%M": leading Unicode white space, one or two hour digits (0-23),
/// ":" at once, optional white space, one or two minute digits (0-59), nothing after. Seconds
/// since midnight, or absent when the text does not read.
std::optional<std::uint32_t> parse_schedule_time(std::string_view text);

/// The level in force: 3 while any schedule is active (from inclusive, to exclusive; a window
/// with from > to runs past midnight and belongs to the day it began), else the policy's level
/// mapped to 1-3 (0 gives 1, above 3 gives 3). Pure, allocation-free; a schedule whose times do
/// not read is ignored.
std::uint8_t effective_level(const Policy& policy, const LocalTime& now);

}  // namespace ks
