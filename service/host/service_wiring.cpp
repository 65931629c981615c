// The `service` command on the real pieces: the system's dispatcher, the agent's runtime and
// the immediate tamper report.
#include <memory>
#include <ostream>

#include "agent/run_agent.h"
#include "agent/runtime.h"
#include "device/tamper_report.h"
#include "host/host_wiring.h"
#include "host/service_host.h"
#include "store/data_dir.h"

namespace ks {

namespace {

// The agent on the multi-threaded runtime; the service's stop signal ends the agent's loop.
class AgentRuntime final : public ServiceRuntime {
  public:
    explicit AgentRuntime(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
    Result<void> run_agent(const std::filesystem::path& data_dir, std::stop_token stop) override {
        return ks::run_agent(runtime_->io(), data_dir, std::move(stop));
    }
    void shutdown() override { runtime_.reset(); }

  private:
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace

Result<void> command_service(std::ostream&) {
    ServiceHostDeps deps;
    deps.dispatcher = &platform::service_dispatcher();
    deps.clock = &system_clock();
    deps.data_dir = [] { return data_dir(); };
    deps.build_runtime = []() -> Result<std::unique_ptr<ServiceRuntime>> {
        KS_TRY_ASSIGN(auto runtime, Runtime::start());
        return std::unique_ptr<ServiceRuntime>(std::make_unique<AgentRuntime>(std::move(runtime)));
    };
    deps.report_tamper_now = [](const std::string& type) { device::report_tamper_now(type); };
    return service_command(deps);
}

}  // namespace ks
