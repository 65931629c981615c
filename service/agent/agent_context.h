// The handles the worker's jobs share, built once at start-up and kept by the worker loop for its
// whole life.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/config_holder.h"
#include "agent/protection_status.h"
#include "agent/signals.h"
#include "common/clock.h"

namespace ks {

class DnsState;

struct AgentContext {
    /// The data folder.
    std::filesystem::path data_dir;
    /// The list version in force: the one found at start, replaced by each complete list sync.
    /// Owned by the worker's thread (no lock).
    std::optional<std::string> list_version;
    /// Shared with the DNS listeners and the local API: the Engine and the Policy copy.
    std::shared_ptr<DnsState> dns;
    /// The device link, shared with the local API.
    std::shared_ptr<ConfigHolder> config;
    std::shared_ptr<StatusHolder> status;
    /// Given by the local API after a pairing.
    std::shared_ptr<WakeSignal> wake;
    /// The clock the jobs stamp times with.
    const Clock* clock = &system_clock();
};

/// Unlinks the PC locally, but only while the link held is still `from` (same apiUrl and token):
/// a 401 to a client built from an older link must not undo a pairing made since. In one step
/// under the link's lock: config.json deleted (a failure is ignored), the holder emptied, the
/// status marked unlinked (configured false, no deviceId). The lists, state.json and events.jsonl
/// stay: filtering goes on with the last policy. True when it unlinked.
bool forget_device(AgentContext& ctx, const Config& from);

}  // namespace ks
