// The service's one status record, shared by the worker, its jobs and the local API, and served
// by GET /status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

/// The service's version (the project's, set by the build), reported in GET /status and in the
/// heartbeat.
inline constexpr std::string_view kServiceVersion = KS_VERSION;

struct ProtectionStatus {
    std::string version{kServiceVersion};
    bool configured = false;
    std::optional<std::int64_t> device_id;
    std::optional<std::string> list_version;
    /// Entries of the loaded, de-duplicated "explicito" set.
    std::uint64_t list_entries = 0;
    std::int64_t policy_version = 0;
    std::uint8_t level = 1;
    /// 0 until the first tick computes it.
    std::uint8_t effective_level = 0;
    /// False until the start-up pass of adapter DNS and browser policies has run.
    bool dns_ok = false;
    std::optional<std::string> last_heartbeat_at;
    /// A job's prefix and the outermost text of its error (the data folder at start: "datos: "
    /// and the whole chain, which names what stood in the way or the entry left); cleared only
    /// by a good heartbeat.
    std::optional<std::string> last_error;

    bool operator==(const ProtectionStatus&) const = default;
};

}  // namespace ks
