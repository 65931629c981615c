// The JSON bodies the device sends: the heartbeat and the event upload, compact, members in
// alphabetical order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "records/event.h"

namespace ks::device {

/// "windows-" followed by the service's version.
inline constexpr const char* kAppVersion = "windows-" KS_VERSION;

/// {"appVersion":…,"listVersion":…|null,"policyVersion":N,"protection":{"service":bool}}
std::string heartbeat_body(const std::optional<std::string>& list_version,
                           std::int64_t policy_version, bool dns_ok);

/// {"events":[…]}: per event category, domain, level (each only when present), occurredAt,
/// type, uid.
std::string events_body(std::span<const Event> events);

}  // namespace ks::device
