/*
 * Connects the worker's network jobs to the running agent. AgentJobHandles is built afresh around
 * the AgentContext and the list-download client for each job call, and each member forwards to one
 * of the context's records: the config holder, the DnsState, the status record or the worker's
 * list version. AgentNetworkJobs holds the list client for its whole life and, on each
 * api_client_new call, builds a DeviceApiClient from the given Config and wraps it in a
 * TickDeviceJobs that shares the same list client. make_network_jobs_with fails only when the list
 * HTTPS client cannot be built.
 */
#include "device/agent_jobs.h"

#include "device/api_client.h"
#include "device/event_upload.h"
#include "device/heartbeat.h"
#include "device/policy_sync.h"
#include "listsync/feed_address.h"
#include "listsync/list_sync.h"
#include "proxy/dns_state.h"

namespace ks {

std::filesystem::path AgentJobHandles::data_dir() const {
    return ctx_.data_dir;
}

const Clock& AgentJobHandles::clock() const {
    return *ctx_.clock;
}

std::string AgentJobHandles::lists_url() {
    // An empty result from the config holder falls back to the default feed address, so list sync
    // still has a URL to fetch when no link is held.
    auto config = ctx_.config->get();
    return config ? config->lists_url : default_lists_url();
}

std::optional<std::string> AgentJobHandles::list_version() const {
    return ctx_.list_version;
}

void AgentJobHandles::set_list_version(std::optional<std::string> version) {
    ctx_.list_version = std::move(version);
}

std::int64_t AgentJobHandles::policy_version() {
    // Reads only the version inside read_policy's callback instead of copying the whole Policy as
    // policy_copy does.
    return ctx_.dns->read_policy([](const Policy& p) { return p.version; });
}

Policy AgentJobHandles::policy_copy() {
    return ctx_.dns->policy();
}

void AgentJobHandles::replace_engine(Engine engine) {
    ctx_.dns->replace_engine(std::move(engine));
}

void AgentJobHandles::replace_allowlist(const std::vector<std::string>& allowlist) {
    ctx_.dns->replace_allowlist(allowlist);
}

void AgentJobHandles::set_list_status(std::optional<std::string> version, std::uint64_t entries) {
    ctx_.status->update([&](ProtectionStatus& s) {
        s.list_version = std::move(version);
        s.list_entries = entries;
    });
}

void AgentJobHandles::install_policy(Policy policy) {
    // The status mutex, and inside it the Policy copy's write lock: a reader of /status never
    // sees the new version with the old policy still in force.
    ctx_.status->update([&](ProtectionStatus& s) {
        s.policy_version = policy.version;
        s.level = policy.level;
        ctx_.dns->replace_policy(std::move(policy));
    });
}

void AgentJobHandles::set_last_heartbeat(std::string when) {
    ctx_.status->update([&](ProtectionStatus& s) { s.last_heartbeat_at = std::move(when); });
}

void AgentJobHandles::set_last_error(std::optional<std::string> text) {
    // Qualified with ks:: so that it calls the namespace-level function over the status record; an
    // unqualified name here would find this member and recurse.
    ks::set_last_error(*ctx_.status, std::move(text));
}

void AgentJobHandles::clear_last_error_if(const std::string& text) {
    ctx_.status->update([&](ProtectionStatus& s) {
        // Exact comparison means a newer, different error set by another job in the meantime is
        // left in place.
        if (s.last_error == text) s.last_error.reset();
    });
}

void AgentJobHandles::forget_device(const Config& from) {
    // Qualified for the same reason as set_last_error: the free function takes the whole context,
    // and an unqualified call would find this member.
    ks::forget_device(ctx_, from);
}

namespace {

/// The device jobs of one tick over one client; dropped with the tick.
class TickDeviceJobs final : public DeviceJobs {
  public:
    // Owns the device client for one tick and shares the list client through the shared_ptr, so
    // that client stays alive as long as this object does.
    TickDeviceJobs(device::DeviceApiClient client, std::shared_ptr<HttpsClient> list_client)
        : client_(std::move(client)), list_client_(std::move(list_client)) {}

    void sync_policy(AgentContext& ctx) override {
        // The handles hold only references to ctx and the list client, so they must not outlive
        // this call.
        AgentJobHandles handles(ctx, *list_client_);
        device::sync_policy(handles, client_);
    }
    void send_heartbeat(AgentContext& ctx, bool dns_ok) override {
        AgentJobHandles handles(ctx, *list_client_);
        device::send_heartbeat(handles, client_, dns_ok);
    }
    void upload_events(AgentContext& ctx) override {
        AgentJobHandles handles(ctx, *list_client_);
        device::upload_events(handles, client_);
    }

  private:
    device::DeviceApiClient client_;
    std::shared_ptr<HttpsClient> list_client_;
};

class AgentNetworkJobs final : public NetworkJobs {
  public:
    AgentNetworkJobs(std::shared_ptr<HttpsClient> list_client, HttpClientOptions device_options)
        : list_client_(std::move(list_client)), device_options_(std::move(device_options)) {}

    void sync_lists(AgentContext& ctx) override {
        AgentJobHandles handles(ctx, *list_client_);
        listsync::sync_lists(handles);
    }
    Result<std::unique_ptr<DeviceJobs>> api_client_new(const Config& config) override {
        auto client = device::DeviceApiClient::make(config, device_options_);
        // A failed device client build returns its error instead of any DeviceJobs.
        if (!client) return std::move(client).error();
        return std::unique_ptr<DeviceJobs>(
            std::make_unique<TickDeviceJobs>(std::move(*client), list_client_));
    }

  private:
    std::shared_ptr<HttpsClient> list_client_;
    HttpClientOptions device_options_;
};

}  // namespace

Result<std::unique_ptr<NetworkJobs>> make_network_jobs_with(HttpClientOptions list_options,
                                                            HttpClientOptions device_options) {
    // The one list client, built here and shared by the jobs of every tick; if it cannot be built,
    // no NetworkJobs exist at all.
    auto list_client = HttpsClient::create(std::move(list_options));
    if (!list_client) return std::move(list_client).error();
    return std::unique_ptr<NetworkJobs>(
        std::make_unique<AgentNetworkJobs>(std::move(*list_client), std::move(device_options)));
}

Result<std::unique_ptr<NetworkJobs>> make_network_jobs() {
    // The service's options: the list client's from listsync and the device client's from
    // device_client_options (no proxy, no redirect).
    return make_network_jobs_with(listsync::list_client_options(), device::device_client_options());
}

}  // namespace ks
