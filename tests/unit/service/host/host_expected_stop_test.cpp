/*
 * Tests the expected-stop marker: stop_announced's 900-second window over file times, conversion
 * of clock time to file time, and the writing and taking of the marker file. mark_expected_stop
 * writes "1" with owner-only permissions and creates its folders. take_expected_stop_marker judges
 * the file's modified time against a clock and deletes the file in every case.
 */
#include "host/expected_stop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "fakes/service/fake_clock.h"
#include "platform/files.h"
#include "unit/service/host/host_test_support.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A file-time unit is 100 ns, so one second is ten million units.
constexpr std::int64_t kSecond = 10'000'000;  // file-time units

TEST(HostExpectedStop, WindowAroundNow) {
    const std::int64_t now = 133'000'000'000'000'000;
    struct Case {
        const char* name;
        std::int64_t modified;
        bool announced;
    };
    // A stop counts as announced exactly when the marker is less than 900 s older than now, or
    // newer than now. The minimum must still come out not announced, although now minus it does
    // not fit in 64 bits.
    const Case cases[] = {
        {"same instant", now, true},
        {"899 s before", now - 899 * kSecond, true},
        {"one tick under 900 s", now - 900 * kSecond + 1, true},
        {"exactly 900 s before", now - 900 * kSecond, false},
        {"a day before", now - 86400 * kSecond, false},
        {"one tick in the future", now + 1, true},
        {"a year in the future", now + 365LL * 86400 * kSecond, true},
        {"the earliest file time", std::numeric_limits<std::int64_t>::min(), false},
        {"the latest file time", std::numeric_limits<std::int64_t>::max(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stop_announced(now, c.modified), c.announced) << c.name;
    }
}

TEST(HostExpectedStop, FileTimeEpoch) {
    // The Unix epoch maps to this file-time offset, and each second after it adds kSecond.
    EXPECT_EQ(to_file_time(std::chrono::system_clock::time_point{}), 116444736000000000LL);
    EXPECT_EQ(to_file_time(std::chrono::system_clock::time_point{seconds{1}}),
              116444736000000000LL + kSecond);
}

TEST(HostExpectedStop, MarkWritesOneAndCreatesFolders) {
    test::TempFolder temp;
    const fs::path data = temp.path() / "a" / "b";
    mark_expected_stop(data);
    EXPECT_EQ(test::read_text(data / "detencion-esperada"), "1");

    // A longer old file, two days old, must come back as just "1" with a fresh modified time.
    test::write_text(data / "detencion-esperada", "old longer content");
    fs::last_write_time(data / "detencion-esperada",
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    mark_expected_stop(data);
    EXPECT_EQ(test::read_text(data / "detencion-esperada"), "1");
    auto age = fs::file_time_type::clock::now() - fs::last_write_time(data / "detencion-esperada");
    EXPECT_LT(age, std::chrono::hours(1));
}

TEST(HostExpectedStop, MarkKeepsTheDataFolderAndTheMarkerOwnerOnly) {
    // Whatever the process's umask, a folder the marker creates and the marker itself (new, or
    // left from before with a wider mode) are for their owner only.
    test::TempFolder temp;
    // Two levels under the temporary folder, so both the created folder and its created parent are
    // checked.
    const fs::path data = temp.path() / "programdata" / "KorinSelden";
    const auto perms = [](const fs::path& p) { return fs::status(p).permissions(); };
    struct Case {
        const char* name;
        bool marker_before;
    } cases[] = {{"fresh machine", false}, {"marker left world-readable", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case reuses the folders made by the first and puts a 0644 marker there, which
        // must be narrowed.
        if (c.marker_before) {
            test::write_text(data / "detencion-esperada", "1");
            fs::permissions(data / "detencion-esperada", fs::perms(0644));
        }
        mark_expected_stop(data);
        EXPECT_EQ(perms(data), fs::perms::owner_all);
        EXPECT_EQ(perms(data.parent_path()), fs::perms::owner_all);
        EXPECT_EQ(perms(data / "detencion-esperada"),
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(HostExpectedStop, MarkIntoUnwritablePlaceDoesNotThrow) {
    test::TempFolder temp;
    test::write_text(temp.path() / "file", "x");
    // A file stands where a folder is needed, so the folders cannot be made; the failure must not
    // escape as an exception.
    EXPECT_NO_THROW(mark_expected_stop(temp.path() / "file" / "data"));
}

TEST(HostExpectedStop, ModifiedTimeIsReadToTheHundredNanoseconds) {
    test::TempFolder temp;
    const fs::path file = temp.path() / "detencion-esperada";
    test::write_text(file, "1");
    // 500,000,100 ns is 5,000,001 units, so the remainder within a second shows the time is kept
    // to a single 100 ns unit.
    const auto when = std::chrono::system_clock::time_point{} + seconds{1'700'000'000} +
                      std::chrono::nanoseconds{500'000'100};
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
    const auto read = platform::modified_file_time(file);
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(*read, to_file_time(when));
    EXPECT_EQ(*read % kSecond, 5'000'001);
    // A missing file gives an error, not a time.
    EXPECT_FALSE(platform::modified_file_time(temp.path() / "missing"));
}

TEST(HostExpectedStop, TakeMarkerDecidesAndAlwaysDeletes) {
    struct Case {
        const char* name;
        bool present;
        std::chrono::milliseconds age;  // before the clock's now; negative: in the future
        bool announced;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"absent", false, seconds{0}, false},
        {"fresh", true, seconds{10}, true},
        {"899 s old", true, seconds{899}, true},
        // Read in whole seconds this would count as 900 s.
        {"899.5 s old", true, milliseconds{899'500}, true},
        {"899.999 s old", true, milliseconds{899'999}, true},
        {"900 s old", true, seconds{900}, false},
        {"a week old", true, seconds{7 * 86400}, false},
        {"an hour in the future", true, seconds{-3600}, true},
    };
    for (const auto& c : cases) {
        test::TempFolder temp;
        test::FakeClock clock;
        const fs::path marker = temp.path() / "detencion-esperada";
        if (c.present) {
            test::write_text(marker, "1");
            // Set against the fake clock's now, so the age is exact; a negative age puts the time
            // ahead of now.
            auto when = std::chrono::file_clock::from_sys(clock.now() - c.age);
            fs::last_write_time(marker, when);
        }
        // The verdict varies, but the marker is gone afterwards in every case, the absent one
        // included.
        EXPECT_EQ(take_expected_stop_marker(temp.path(), clock), c.announced) << c.name;
        EXPECT_FALSE(fs::exists(marker)) << c.name;
    }
}

}  // namespace
}  // namespace ks
