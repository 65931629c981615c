/*
 * Checks the heartbeat time format: a UTC instant shifted by a fixed offset and written with a
 * ±HH:MM suffix.
 */
#include "device/local_time.h"

#include <gtest/gtest.h>

namespace ks::device {
namespace {

TEST(HeartbeatTime, OffsetAndShortestFraction) {
    using namespace std::chrono;
    // The fraction uses the shortest of 3, 6 or 9 digits that holds it exactly, so 123400us keeps
    // six digits. A -15h offset moves 14:05:09 back to 23:05:09 on the day before.
    const sys_seconds base = sys_days{2026y / 12 / 13} + 14h + 5min + 9s;
    struct Case {
        nanoseconds extra;
        seconds offset;
        const char* want;
    } cases[] = {
        {0ns, 0s, "2026-12-13T14:05:09+00:00"},
        {0ns, -5h, "2026-12-13T09:05:09-05:00"},
        {0ns, 5h + 30min, "2026-12-13T19:35:09+05:30"},
        {0ns, -15h, "2026-12-12T23:05:09-15:00"},
        {120ms, 0s, "2026-12-13T14:05:09.120+00:00"},
        {123400us, 0s, "2026-12-13T14:05:09.123400+00:00"},
        {5ns, 1h, "2026-12-13T15:05:09.000000005+01:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339_offset(time_point_cast<system_clock::duration>(base + c.extra),
                                        c.offset),
                  c.want);
    }
}

}  // namespace
}  // namespace ks::device
