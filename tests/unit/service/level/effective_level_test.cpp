/*
 * Tests parse_schedule_time, effective_level and local_time_of. Times parse as H:MM into seconds
 * since midnight, and text that is malformed or out of range yields nullopt. A policy gets level 3
 * while the given weekday and minute fall inside any window that parses. A window that crosses
 * midnight belongs to its start day and ends before its end minute. Outside every window, the base
 * level applies, clamped to 1..3.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "level/effective_level.h"

namespace ks {
namespace {

TEST(ParseScheduleTime, Table) {
    // Leading white space is allowed before each field, Unicode spaces included, but not before
    // the colon or at the end. Hours and minutes take one or two ASCII digits, so 7:05 gives
    // 7*3600+5*60 = 25500.
    const struct {
        std::string text;
        std::optional<std::uint32_t> seconds;
    } cases[] = {
        {"7:05", 7 * 3600 + 5 * 60},
        {"07:5", 7 * 3600 + 5 * 60},
        {" 7: 05", 7 * 3600 + 5 * 60},
        {"\xE3\x80\x80\t07:\xC2\xA0"
         "05",
         7 * 3600 + 5 * 60},  // Unicode white space
        {"00:00", 0},
        {"23:59", 23 * 3600 + 59 * 60},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12.00", std::nullopt},
        {"1200", std::nullopt},
        {":30", std::nullopt},
        {"12:", std::nullopt},
        {"+7:05", std::nullopt},
        {"123:45", std::nullopt},
        {"12:345", std::nullopt},
        {"07:05:00", std::nullopt},
        {"12:00 ", std::nullopt},
        {"12 :00", std::nullopt},
        {"", std::nullopt},
        {"\xEF\xBC\x91:00", std::nullopt},  // a full-width digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_schedule_time(c.text), c.seconds) << c.text;
}

// Weekdays are numbered from Sunday as 0, the same numbering that local_time_of's weekday field
// follows.
enum Day : unsigned { Sun, Mon, Tue, Wed, Thu, Fri, Sat };

TEST(EffectiveLevel, WindowsTable) {
    auto policy = [](std::uint8_t level, std::vector<Schedule> s) {
        Policy p;
        p.level = level;
        p.schedules = std::move(s);
        return p;
    };
    const Policy office = policy(1, {{{Mon}, "08:00", "17:00"}});
    // The window starts on Friday and runs into Saturday morning. Friday's own early hours are not
    // in it.
    const Policy night = policy(2, {{{Fri}, "22:00", "06:00"}});
    const Policy sat_night = policy(1, {{{Sat}, "23:00", "01:00"}});
    const Policy to_midnight = policy(1, {{{Mon}, "20:00", "00:00"}});
    // Window ends are exclusive, so a 23:59 end leaves the minute 23:59 itself outside.
    const Policy whole_day = policy(1, {{{Mon}, "00:00", "23:59"}});
    const Policy empty_window = policy(1, {{{Mon}, "00:00", "00:00"}});
    // The unparsable window is skipped, and the valid one that follows still applies.
    const Policy bad_then_good = policy(1, {{{Mon}, "25:00", "26:00"}, {{Mon}, "09:00", "10:00"}});
    // An empty day list, and the days 7 and 100, match no weekday, so only the base level remains.
    const Policy no_days = policy(2, {{{}, "00:00", "23:00"}, {{7, 100}, "00:00", "23:00"}});
    const struct {
        const char* name;
        const Policy& p;
        LocalTime now;
        std::uint8_t level;
    } cases[] = {
        {"office start", office, {Mon, 8, 0}, 3},
        {"office last minute", office, {Mon, 16, 59}, 3},
        {"office end", office, {Mon, 17, 0}, 1},
        {"office other day", office, {Tue, 9, 0}, 1},
        {"night before", night, {Fri, 21, 59}, 2},
        {"night start", night, {Fri, 22, 0}, 3},
        {"night after midnight", night, {Sat, 5, 59}, 3},
        {"night end", night, {Sat, 6, 0}, 2},
        {"night early morning of its own day", night, {Fri, 3, 0}, 2},
        {"saturday's night on sunday", sat_night, {Sun, 0, 30}, 3},
        {"to midnight late", to_midnight, {Mon, 23, 59}, 3},
        {"to midnight next day", to_midnight, {Tue, 0, 0}, 1},
        {"whole day last minute", whole_day, {Mon, 23, 59}, 1},
        {"empty window", empty_window, {Mon, 0, 0}, 1},
        {"unparsable ignored", bad_then_good, {Mon, 9, 30}, 3},
        {"no matching days", no_days, {Sun, 12, 0}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effective_level(c.p, c.now), c.level) << c.name;
}

TEST(EffectiveLevel, LevelMapping) {
    const struct {
        std::uint8_t in, out;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {200, 3}, {255, 3}};
    for (const auto& c : cases) {
        Policy p;
        p.level = c.in;
        EXPECT_EQ(effective_level(p, LocalTime{Wed, 12, 0}), c.out) << int(c.in);
    }
}

TEST(EffectiveLevel, LocalTimeUsesTheZone) {
    // 2026-12-13 is a Sunday; TZ is the process's, so only check the fields are in range.
    const LocalTime t = local_time_of(std::chrono::system_clock::now());
    EXPECT_LT(t.weekday, 7u);
    EXPECT_LT(t.hour, 24u);
    EXPECT_LT(t.minute, 60u);
}

}  // namespace
}  // namespace ks
