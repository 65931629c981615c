// What the worker's jobs and the local API's routes reach of the running agent: the device link,
// the status record, the filter's lists and policy, and the wake-up of the worker. One interface
// of operations, each done once here with its locks, so no caller composes a change out of
// separate steps. The agent implements it over its shared records (AgentState); tests use a fake.
//
// The shared state is the one place that persists what it installs: config.json for the link,
// state.json for the policy, the lists folder for a list release. A run that could not have a
// data folder of its own at its start (see data_dir()) persists nothing and reads nothing under
// the folder's name: what would be saved fails with kNoDataFolder or stays in memory only, as
// each member says.
//
// Every member takes the locks it names and releases them before it returns: no lock is held
// across a request or between two calls. Where two locks nest, the order is fixed: the link's
// lock, then the status mutex, then the policy copy's write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "level/effective_level.h"
#include "lists/engine.h"
#include "lists/release_files.h"
#include "records/category.h"
#include "records/config.h"
#include "records/policy.h"
#include "shared/protection_status.h"

namespace ks {

/// What a member that would write into the data folder fails with while the run has none.
inline constexpr const char* kNoDataFolder = "la carpeta de datos no está disponible";

/// The outcome of a pairing that was not refused for its content.
enum class LinkOutcome {
    /// config.json saved, the link held, the status linked, the worker woken.
    linked,
    /// Another device token is linked already; nothing changed.
    already_linked,
};

class SharedState {
  public:
    virtual ~SharedState() = default;

    /// The data folder; none while this run has no data folder of its own (its start found
    /// something at the name that it could neither use nor move aside). Fixed for the run: the
    /// next start tries again.
    virtual std::optional<std::filesystem::path> data_dir() const = 0;
    /// The clock the jobs stamp times with.
    virtual const Clock& clock() const = 0;

    // The device link.

    /// A copy of the link held; none while the PC is not linked.
    virtual std::optional<Config> link() = 0;
    /// Pairs the PC, in one step under the link's lock: refused when another token is held;
    /// otherwise config.json is saved (its error returned, nothing else changed), the link
    /// held and the status linked with its deviceId. The worker is woken after the locks.
    /// Without a data folder nothing is written and kNoDataFolder is returned: a link that
    /// would be lost at the next start is not made.
    virtual Result<LinkOutcome> link_device(Config next) = 0;
    /// Unlinks the PC, in one step under the link's lock, but only while the link held is
    /// still `from` (same apiUrl and token): config.json deleted (a failure ignored), the link
    /// emptied, the status unlinked. A 401 to a client built from an older link changes
    /// nothing. True when it unlinked. Without a data folder no file is touched.
    virtual bool forget_device(const Config& from) = 0;
    /// The held link's listsUrl, or the default feed when the PC is not linked.
    virtual std::string lists_url() = 0;

    // The status record.

    /// A copy of the record, taken under its mutex.
    virtual ProtectionStatus status() = 0;
    /// lastError (none clears it).
    virtual void set_last_error(std::optional<std::string> text) = 0;
    /// Clears lastError when it still holds exactly `text` (a job's own note, once mended).
    virtual void clear_last_error_if(const std::string& text) = 0;
    /// lastHeartbeatAt.
    virtual void set_last_heartbeat(std::string when) = 0;
    /// dnsOk, and effectiveLevel of the policy in force at local time `now` (under the policy
    /// copy's read lock, the status mutex inside it).
    virtual void publish_health(bool dns_ok, const LocalTime& now) = 0;

    // The lists and the policy in force.

    /// The list version in force (the worker's own: the one loaded at start, then each
    /// complete list sync's).
    virtual std::optional<std::string> list_version() = 0;
    /// Installs a checked list release: writes it into the lists folder (each file through a
    /// temporary sibling and a rename, in category order, then version.txt last), then puts
    /// into force what the folder holds, as reload_lists does. A failed write ends it with the
    /// file system's text and the lists in force stay. Without a data folder nothing is
    /// written and kNoDataFolder is returned.
    virtual Result<void> install_lists(const std::vector<ListFile>& files,
                                       const std::string& version) = 0;
    /// Reads the lists folder back exactly as a restart would and puts it into force: the
    /// Engine (with the policy copy's allowlist) swapped under its write lock, then the version
    /// in force and the status's listVersion and listEntries. Without a data folder nothing
    /// is read and the lists in force stay.
    virtual void reload_lists() = 0;
    /// The policy copy's version, under its read lock.
    virtual std::int64_t policy_version() = 0;
    /// A copy of the policy copy, under its read lock.
    virtual Policy policy_copy() = 0;
    /// Installs a new policy: saves state.json first (a failure is ignored: the policy still
    /// takes effect and is fetched again after a restart), then puts it into force: its
    /// allowlist set built outside the locks and swapped in, then the status's policyVersion
    /// and level and, under the status mutex, the policy copy, so GET /status never shows the
    /// new version with the old policy. Without a data folder nothing is saved.
    virtual void install_policy(Policy policy) = 0;
    /// Reports a block seen by a browser extension at the current effective level (1 before
    /// the first tick); dropped when the domain was reported less than a minute ago.
    virtual void record_block(const std::string& domain, Category category) = 0;
};

}  // namespace ks
