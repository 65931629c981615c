// The two answer bodies of the device API that the service reads: the policy envelope and the
// heartbeat's reply. Both follow the records' reading rules (unknown keys skipped, a repeated
// key fails, the array form accepted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/policy.h"

namespace ks::device {

/// The heartbeat's reply: the versions the server has; absent or null means none named.
struct Beat {
    std::optional<std::int64_t> policy_version;
    std::optional<std::string> list_version;
};

/// Reads {"policy": Policy} (or [Policy]) as a whole text; the policy is required, not null.
Result<Policy> read_policy_envelope(std::string_view text);

/// Reads {"policyVersion": int|null, "listVersion": text|null} (or a two-element array) as a
/// whole text.
Result<Beat> read_beat(std::string_view text);

}  // namespace ks::device
