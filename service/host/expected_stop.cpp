#include "host/expected_stop.h"

#include <system_error>

#include "platform/files.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// Seconds from 1601-01-01 to 1970-01-01, in file-time units.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// 900 seconds, as the shifted comparison: (|now - modified| >> 9) < 17578125 is exactly
// |now - modified| < 9,000,000,000 hundred-nanosecond units.
constexpr std::uint64_t kWindowShifted = 17578125;

}  // namespace

void mark_expected_stop(const fs::path& data_dir) {
    // Through the data folder's own owner-only calls: on a fresh machine this command may be the
    // first to create the folder, which must not come out readable by everyone.
    if (!ensure_data_dir(data_dir)) return;
    (void)platform::write_private_file(data_dir / kExpectedStopFile, "1");
}

std::int64_t to_file_time(std::chrono::system_clock::time_point time) {
    using Tick = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Tick>(time.time_since_epoch()).count() + kUnixEpochAsFileTime;
}

bool stop_announced(std::int64_t now, std::int64_t modified) {
    if (modified > now) return true;
    // now >= modified, so the unsigned difference is exact even across the whole int64 range.
    std::uint64_t distance = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(modified);
    return (distance >> 9) < kWindowShifted;
}

bool take_expected_stop_marker(const fs::path& data_dir, const Clock& clock) {
    const fs::path marker = data_dir / kExpectedStopFile;
    // Read to the file time's own 100-nanosecond units: a marker 899.5 s old is inside the
    // window, which a time cut to whole seconds would put at 900 s.
    const auto modified = platform::modified_file_time(marker);
    const bool announced = modified && stop_announced(to_file_time(clock.now()), *modified);
    std::error_code ec;
    fs::remove(marker, ec);
    return announced;
}

}  // namespace ks
