// The once-a-minute memory of reported domains: the minute rule on exact texts, and a flood of
// distinct names that forgets the oldest but never swallows a report.
#include "proxy/block_reports.h"

#include <gtest/gtest.h>

#include <string>

namespace ks {
namespace {

using std::chrono::seconds;
using Instant = std::chrono::steady_clock::time_point;

const Instant kStart{std::chrono::hours(1)};

TEST(BlockReportsMemory, OncePerMinutePerExactText) {
    BlockReports reports;
    EXPECT_TRUE(reports.claim("a.test", kStart));
    EXPECT_FALSE(reports.claim("a.test", kStart + seconds(59)));  // not extended by asking
    EXPECT_TRUE(reports.claim("A.test", kStart + seconds(1)));    // another text
    EXPECT_TRUE(reports.claim("a.test", kStart + seconds(60)));
    EXPECT_FALSE(reports.claim("a.test", kStart + seconds(119)));
    EXPECT_TRUE(reports.claim("a.test", kStart + std::chrono::milliseconds(120'000)));

    // A report from after now (a clock that went back) still counts.
    EXPECT_TRUE(reports.claim("b.test", kStart + seconds(100)));
    EXPECT_FALSE(reports.claim("b.test", kStart));
}

TEST(BlockReportsMemory, AFloodOfDistinctNamesForgetsTheOldestAndLosesNoReport) {
    constexpr std::size_t kCapacity = 1024;
    BlockReports reports(kCapacity);
    auto name = [](std::size_t i) { return "f" + std::to_string(i) + ".test"; };
    constexpr std::size_t kFlood = 16 * kCapacity;
    for (std::size_t i = 0; i < kFlood; ++i)
        ASSERT_TRUE(reports.claim(name(i), kStart + std::chrono::milliseconds(i))) << name(i);
    // Still within the first one's minute: the newest are remembered; the first ones were
    // forgotten to make room, so blocking them again reports them again.
    const Instant later = kStart + seconds(20);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_FALSE(reports.claim(name(kFlood - 1 - i), later)) << name(kFlood - 1 - i);
        EXPECT_TRUE(reports.claim(name(i), later)) << name(i);
    }
}

// Months of light use: names blocked a minute apart never pile up in the tables.
TEST(BlockReportsMemory, LightUseOverTimeKeepsTheTablesSmall) {
    BlockReports reports;
    Instant now = kStart;
    for (int minute = 0; minute < 300; ++minute, now += seconds(61))
        for (int i = 0; i < 500; ++i)
            ASSERT_TRUE(reports.claim("m" + std::to_string(minute) + "-" + std::to_string(i), now));
    EXPECT_LE(reports.memory_bytes(), std::size_t{16 * 512 * 16});
}

}  // namespace
}  // namespace ks
