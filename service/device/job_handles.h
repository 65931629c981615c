// What the network jobs (list sync, policy sync, heartbeat, event upload) reach of the running
// agent. The agent implements it over its shared records; tests implement it over plain values.
//
// Each member takes the one lock that the jobs' contract names and releases it before it
// returns, so no lock is ever held across a request or a file write. `install_policy` is the
// one place where two locks nest: the status mutex, and inside it the policy copy's write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "lists/engine.h"
#include "net/http_types.h"
#include "net/https_client.h"
#include "records/config.h"
#include "records/policy.h"

namespace ks {

class JobHandles {
  public:
    virtual ~JobHandles() = default;

    /// The data folder.
    virtual std::filesystem::path data_dir() const = 0;
    /// The clock the heartbeat stamps its time with.
    virtual const Clock& clock() const = 0;

    /// The held link's listsUrl, or the default feed when the PC is not linked.
    virtual std::string lists_url() = 0;
    /// The list version in force (the worker's own, read by the tick and the heartbeat).
    virtual std::optional<std::string> list_version() const = 0;
    virtual void set_list_version(std::optional<std::string> version) = 0;

    /// The policy copy's version, under its read lock.
    virtual std::int64_t policy_version() = 0;
    /// A copy of the policy copy, under its read lock.
    virtual Policy policy_copy() = 0;

    /// Replaces the whole Engine under its write lock (a new list release).
    virtual void replace_engine(Engine engine) = 0;
    /// Replaces only the Engine's allowlist set, built from these entries outside the lock and
    /// swapped in under the write lock (a new policy).
    virtual void replace_allowlist(const std::vector<std::string>& allowlist) = 0;

    /// Status: listVersion and listEntries after a complete list sync.
    virtual void set_list_status(std::optional<std::string> version, std::uint64_t entries) = 0;
    /// Status policyVersion and level, then, still under the status mutex, the policy copy.
    virtual void install_policy(Policy policy) = 0;
    /// Status lastHeartbeatAt.
    virtual void set_last_heartbeat(std::string when) = 0;
    /// Status lastError (none clears it).
    virtual void set_last_error(std::optional<std::string> text) = 0;
    /// Clears lastError when it still holds exactly `text` (a sync's own note, once mended).
    virtual void clear_last_error_if(const std::string& text) = 0;
    /// Unlinks the PC (config.json deleted, the link holder emptied, status unlinked), but only
    /// while the link held is still `from`, the one the failing client was built from.
    virtual void forget_device(const Config& from) = 0;

    /// The list-download client built at start (120 s).
    virtual const HttpsClient& list_client() = 0;
};

}  // namespace ks
