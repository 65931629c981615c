// Time texts of the service's records.
#pragma once

#include <chrono>
#include <string>

namespace ks {

/// RFC 3339 in UTC truncated to whole seconds with the suffix "Z" ("2026-12-13T09:05:00Z").
std::string format_utc_seconds(std::chrono::system_clock::time_point t);

}  // namespace ks
