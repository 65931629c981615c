// Reports the service raises (blocked names, tamper attempts), and their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/hex.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/result.h"

namespace ks {

/// The event types the service raises.
inline constexpr std::string_view kEventBlocked = "blocked";
inline constexpr std::string_view kEventTamperDnsChanged = "tamper_dns_changed";
inline constexpr std::string_view kEventTamperServiceStopped = "tamper_service_stopped";
inline constexpr std::string_view kEventTamperUninstallAttempt = "tamper_uninstall_attempt";

/// One report. `uid` is "win-" and 24 lower-case hex digits, `occurred_at` UTC with whole
/// seconds and "Z" when made by `event_new`; absent optionals are left out of every JSON form.
struct Event {
    std::string uid;
    std::string type;
    std::optional<std::string> category;
    std::optional<std::string> domain;
    std::optional<std::uint8_t> level;
    std::string occurred_at;

    bool operator==(const Event&) const = default;
};

/// Makes an Event stamped now: a uid unique per process and call (time, a process-wide counter,
/// the process id and the domain, hashed) and the creation time. Never fails.
Event event_new(std::string_view type, std::optional<std::string> category = std::nullopt,
                std::optional<std::string> domain = std::nullopt,
                std::optional<std::uint8_t> level = std::nullopt,
                const Clock& clock = system_clock());

/// The text whose SHA-256 gives an Event's uid: nanos, counter, pid and domain joined by "-".
std::string event_uid_source(std::int64_t nanos, std::uint64_t counter, std::uint32_t pid,
                             const std::optional<std::string>& domain);

/// Writes an Event object (uid, type, category, domain, level, occurredAt; absent ones left out).
void write_event(json::Writer& w, const Event& e);

/// The Event as one compact JSON line, without a line end.
std::string event_to_json(const Event& e);

/// Reads an Event (object or array form; null or missing optionals are absent).
Result<Event> deserialize_event(const json::Value& v);

}  // namespace ks
