/*
 * Turns a policy and a local moment into the level in force. local_time_of reads weekday, hour and
 * minute under a lock; parse_schedule_time reads each schedule's times as seconds since midnight
 * through two_digits and skip_space. effective_level then tests each schedule against the minute
 * of the day, returns 3 at the first active window, and otherwise clamps the policy's level.
 */
#include "level/effective_level.h"

#include <ctime>
#include <mutex>

#include "common/utf8.h"

namespace ks {
namespace {

// One or two ASCII digits at `pos`; advances past them.
std::optional<unsigned> two_digits(std::string_view s, std::size_t& pos) {
    unsigned value = 0;
    std::size_t taken = 0;
    // Stops after two digits, so "123:00" reads hour 12 with pos on '3'; the caller's ':' check
    // then rejects it.
    while (taken < 2 && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + static_cast<unsigned>(s[pos] - '0');
        ++pos;
        ++taken;
    }
    if (taken == 0) return std::nullopt;
    return value;
}

std::size_t skip_space(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        const std::size_t n = leading_space_length(s.substr(pos));
        if (n == 0) break;
        pos += n;
    }
    return pos;
}

bool has_day(const Schedule& s, unsigned day) {
    for (std::uint32_t d : s.days) {
        if (d == day) return true;
    }
    return false;
}

}  // namespace

LocalTime local_time_of(std::chrono::system_clock::time_point t) {
    // std::localtime shares one buffer between threads; the lock makes the call safe everywhere.
    static std::mutex lock;
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::lock_guard guard(lock);
    const std::tm* tm = std::localtime(&secs);
    if (!tm) return {};
    return LocalTime{static_cast<unsigned>(tm->tm_wday), static_cast<unsigned>(tm->tm_hour),
                     static_cast<unsigned>(tm->tm_min)};
}

std::optional<std::uint32_t> parse_schedule_time(std::string_view text) {
    std::size_t pos = skip_space(text, 0);
    const auto hour = two_digits(text, pos);
    if (!hour || *hour > 23) return std::nullopt;
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    pos = skip_space(text, pos + 1);
    const auto minute = two_digits(text, pos);
    if (!minute || *minute > 59 || pos != text.size()) return std::nullopt;
    // "7:05" gives 7*3600 + 5*60 = 25500.
    return *hour * 3600 + *minute * 60;
}

std::uint8_t effective_level(const Policy& policy, const LocalTime& now) {
    const unsigned today = now.weekday;
    // Adding 6 before the modulo keeps Sunday (0) from going below zero: its yesterday is 6,
    // Saturday.
    const unsigned yesterday = (today + 6) % 7;
    const std::uint32_t t = now.hour * 3600 + now.minute * 60;
    for (const auto& s : policy.schedules) {
        const auto from = parse_schedule_time(s.from);
        const auto to = parse_schedule_time(s.to);
        if (!from || !to) continue;
        bool active;
        if (*from <= *to) {
            active = has_day(s, today) && *from <= t && t < *to;
        } else {
            // For a Friday window 22:00 to 06:00, Friday 23:00 matches the first test and Saturday
            // 02:00 the second.
            active = (has_day(s, today) && t >= *from) || (has_day(s, yesterday) && t < *to);
        }
        if (active) return 3;
    }
    if (policy.level == 0) return 1;
    return policy.level >= 3 ? 3 : policy.level;
}

}  // namespace ks
