// The network jobs as the worker calls them: the agent's shared records seen through
// `JobHandles`, the list-download client built once, and a device client per tick.
#pragma once

#include <memory>

#include "agent/agent_context.h"
#include "agent/network_jobs.h"
#include "device/job_handles.h"
#include "net/http_types.h"
#include "net/https_client.h"

namespace ks {

/// `JobHandles` over the running agent: the DnsState's Engine and Policy copy, the status
/// record, the link holder and the list version in force.
class AgentJobHandles final : public JobHandles {
  public:
    AgentJobHandles(AgentContext& ctx, const HttpsClient& list_client)
        : ctx_(ctx), list_client_(list_client) {}

    std::filesystem::path data_dir() const override;
    const Clock& clock() const override;
    std::string lists_url() override;
    std::optional<std::string> list_version() const override;
    void set_list_version(std::optional<std::string> version) override;
    std::int64_t policy_version() override;
    Policy policy_copy() override;
    void replace_engine(Engine engine) override;
    void replace_allowlist(const std::vector<std::string>& allowlist) override;
    void set_list_status(std::optional<std::string> version, std::uint64_t entries) override;
    void install_policy(Policy policy) override;
    void set_last_heartbeat(std::string when) override;
    void set_last_error(std::optional<std::string> text) override;
    void clear_last_error_if(const std::string& text) override;
    void forget_device(const Config& from) override;
    const HttpsClient& list_client() override { return list_client_; }

  private:
    AgentContext& ctx_;
    const HttpsClient& list_client_;
};

/// The network jobs over clients built with these options (tests give their CA and shorter
/// limits; the service uses `make_network_jobs`).
Result<std::unique_ptr<NetworkJobs>> make_network_jobs_with(HttpClientOptions list_options,
                                                            HttpClientOptions device_options);

}  // namespace ks
