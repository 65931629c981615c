// Until the list feed and device API clients are wired in, the network jobs do nothing: the
// worker keeps its schedule and every other job, and nothing leaves the machine.
#include "agent/network_jobs.h"

namespace ks {

namespace {

class IdleDeviceJobs final : public DeviceJobs {
  public:
    void sync_policy(AgentContext&) override {}
    void send_heartbeat(AgentContext&, bool) override {}
    void upload_events(AgentContext&) override {}
};

class IdleNetworkJobs final : public NetworkJobs {
  public:
    void sync_lists(AgentContext&) override {}
    Result<std::unique_ptr<DeviceJobs>> api_client_new(const Config&) override {
        return std::unique_ptr<DeviceJobs>(std::make_unique<IdleDeviceJobs>());
    }
};

}  // namespace

Result<std::unique_ptr<NetworkJobs>> make_network_jobs() {
    return std::unique_ptr<NetworkJobs>(std::make_unique<IdleNetworkJobs>());
}

}  // namespace ks
