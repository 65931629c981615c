/*
 * Holds the agent's shared mutable state behind separate locks. link_mutex_ guards the device
 * link, list_version_mutex_ the installed list version, and with_status the ProtectionStatus
 * snapshot; the policy and filtering engine live in DnsState. Linking, unlinking, list installs
 * and policy installs each change the data folder first, then memory, then the status. with_status
 * may run while link_mutex_ is held, and publish_health calls it inside read_policy.
 */
#include "shared/agent_state.h"

#include "lists/load.h"
#include "store/data_dir.h"
#include "store/records_files.h"

namespace ks {

AgentState::AgentState(std::optional<std::filesystem::path> data_dir, std::optional<Config> link,
                       ProtectionStatus start, std::optional<std::string> list_version,
                       std::shared_ptr<DnsState> dns, const Clock& clock)
    : data_dir_(std::move(data_dir)),
      clock_(clock),
      dns_(std::move(dns)),
      link_(std::move(link)),
      status_(std::move(start)),
      list_version_(std::move(list_version)) {}

std::optional<Config> AgentState::link() {
    std::lock_guard lock(link_mutex_);
    return link_;
}

Result<LinkOutcome> AgentState::link_device(Config next) {
    {
        // The file, the holder and the status change together: an unlink cannot land between.
        std::lock_guard lock(link_mutex_);
        // Another token means a different link is already in place. The same token re-links,
        // saving the new Config over the old one.
        if (link_ && link_->device_token != next.device_token) return LinkOutcome::already_linked;
        if (!data_dir_) return fail(kNoDataFolder);
        // If saving fails, link_ and the status stay as they were.
        KS_TRY(save_config(*data_dir_, next));
        // The id is copied here because next is moved away on the following line.
        const auto device_id = next.device_id;
        link_ = std::move(next);
        with_status([&](ProtectionStatus& s) {
            s.configured = true;
            s.device_id = device_id;
        });
    }
    // The notification is sent only after the lock scope ends.
    wake_.notify();
    return LinkOutcome::linked;
}

bool AgentState::forget_device(const Config& from) {
    std::lock_guard lock(link_mutex_);
    // Only a request carrying the current link's apiUrl and token can unlink; after a re-link with
    // a new token, an older one gets false.
    if (!link_ || link_->api_url != from.api_url || link_->device_token != from.device_token)
        return false;
    // A file left behind links the PC again at the next start.
    if (data_dir_) (void)remove_config(*data_dir_);
    link_.reset();
    with_status([](ProtectionStatus& s) {
        s.configured = false;
        s.device_id.reset();
    });
    return true;
}

std::string AgentState::lists_url() {
    std::lock_guard lock(link_mutex_);
    // Without a link, the feed's default address is used.
    return link_ ? link_->lists_url : default_lists_url();
}

ProtectionStatus AgentState::status() {
    return with_status([](const ProtectionStatus& s) { return s; });
}

void AgentState::set_last_error(std::optional<std::string> text) {
    with_status([&](ProtectionStatus& s) { s.last_error = std::move(text); });
}

void AgentState::clear_last_error_if(const std::string& text) {
    with_status([&](ProtectionStatus& s) {
        // Clears only if the error is still this text: a newer error set by another task in the
        // meantime survives.
        if (s.last_error == text) s.last_error.reset();
    });
}

void AgentState::set_last_heartbeat(std::string when) {
    with_status([&](ProtectionStatus& s) { s.last_heartbeat_at = std::move(when); });
}

void AgentState::publish_health(bool dns_ok, const LocalTime& now) {
    // The level is computed from the policy while it is being read, and the status is updated
    // inside that read, so both come from the same policy.
    dns_->read_policy([&](const Policy& policy) {
        const auto level = effective_level(policy, now);
        with_status([&](ProtectionStatus& s) {
            s.dns_ok = dns_ok;
            s.effective_level = level;
        });
    });
}

void AgentState::set_dns_ok(bool dns_ok) {
    with_status([&](ProtectionStatus& s) { s.dns_ok = dns_ok; });
}

std::optional<std::string> AgentState::list_version() {
    std::lock_guard lock(list_version_mutex_);
    return list_version_;
}

Result<void> AgentState::install_lists(const std::vector<ListFile>& files,
                                       const std::string& version) {
    if (!data_dir_) return fail(kNoDataFolder);
    KS_TRY(write_release(lists_dir(*data_dir_), files, version));
    reload_lists();
    return {};
}

void AgentState::reload_lists() {
    if (!data_dir_) return;
    // Read back from disk, so memory and disk cannot disagree.
    Lists lists = load_lists(lists_dir(*data_dir_));
    std::optional<std::string> version = lists.version;
    // Only the explicito set's size is counted as the list entries.
    const std::uint64_t entries = lists.sets[static_cast<std::size_t>(Category::explicito)].size();
    // The new engine takes the allowlist from the policy current at this moment.
    dns_->replace_engine(engine_new(std::move(lists), policy_copy().allowlist));
    {
        std::lock_guard lock(list_version_mutex_);
        // The version is recorded only after the new engine is in place.
        list_version_ = version;
    }
    with_status([&](ProtectionStatus& s) {
        s.list_version = std::move(version);
        s.list_entries = entries;
    });
}

std::int64_t AgentState::policy_version() {
    return dns_->read_policy([](const Policy& p) { return p.version; });
}

Policy AgentState::policy_copy() {
    return dns_->policy();
}

void AgentState::install_policy(Policy policy) {
    // A failed save is ignored; memory still takes the new policy.
    if (data_dir_) (void)save_state(*data_dir_, policy);
    // The allowlist is replaced before the policy itself.
    dns_->replace_allowlist(policy.allowlist);
    with_status([&](ProtectionStatus& s) {
        s.policy_version = policy.version;
        s.level = policy.level;
        // The policy is swapped inside the status update, so the policy version and level in the
        // status change together with it.
        dns_->replace_policy(std::move(policy));
    });
}

void AgentState::record_block(const std::string& domain, Category category) {
    const std::uint8_t level =
        with_status([](const ProtectionStatus& s) { return s.effective_level; });
    // A level of 0 is reported as 1.
    dns_->record_block(domain, category, level == 0 ? 1 : level);
}

}  // namespace ks
