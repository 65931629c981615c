// The expected-stop marker: the `stop` and `uninstall` commands write it just before they stop
// the service; the service reads it after a Stop to tell an announced stop from one that its
// user's allies must hear about.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "common/clock.h"
#include "store/data_dir.h"

namespace ks {

/// Writes the marker ("1", no line end, owner-only) so that its modified time is now, creating
/// the data folder first (owner-only, as every other writer does). Never fails toward its caller: a
/// marker that cannot be written only means the coming stop will be reported.
void mark_expected_stop(const std::filesystem::path& data_dir);

/// A time as a Windows file time: 100-nanosecond units since 1601-01-01 UTC.
std::int64_t to_file_time(std::chrono::system_clock::time_point time);

/// Whether a marker modified at `modified` announces a stop at `now` (both file times): it lies
/// after now by any amount (the clock was set back), or less than 900 seconds before it.
bool stop_announced(std::int64_t now, std::int64_t modified);

/// After a Stop: reads the marker's modified time, deletes the marker whatever it said, and
/// returns whether the stop was announced. A missing or unreadable marker is unannounced.
bool take_expected_stop_marker(const std::filesystem::path& data_dir, const Clock& clock);

}  // namespace ks
