// ks-sample-service: a minimal service on the real service host and the stand-in dispatcher,
// whose agent only waits for its stop signal. It lets the stand-in service manager be tested
// with real processes without the whole protection service. Test use only.
//   ks-sample-service service   run as the service (KS_DATA_DIR is its data folder; tamper
//                               reports are appended to tamper.log there)
// With KS_SAMPLE_AGENT_RETURNS set, the agent returns at once, as if it had ended by itself.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "common/clock.h"
#include "host/service_host.h"

namespace {

class WaitingRuntime final : public ks::ServiceRuntime {
  public:
    ks::Result<void> run_agent(const std::filesystem::path& data_dir,
                               std::stop_token stop) override {
        std::ofstream(data_dir / "agent.log", std::ios::app) << "started\n";
        if (std::getenv("KS_SAMPLE_AGENT_RETURNS") == nullptr) ks::wait_until_stopped(stop);
        std::ofstream(data_dir / "agent.log", std::ios::app) << "ended\n";
        return {};
    }
    void shutdown() override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "service") {
        std::cerr << "uso: ks-sample-service service\n";
        return 2;
    }
    const char* data = std::getenv("KS_DATA_DIR");
    const std::filesystem::path data_dir = data ? data : "/tmp";
    ks::ServiceHostDeps deps;
    deps.dispatcher = &ks::platform::service_dispatcher();
    deps.clock = &ks::system_clock();
    deps.data_dir = [data_dir] { return data_dir; };
    deps.build_runtime = []() -> ks::Result<std::unique_ptr<ks::ServiceRuntime>> {
        return std::unique_ptr<ks::ServiceRuntime>(new WaitingRuntime);
    };
    deps.report_tamper_now = [data_dir](const std::string& type) {
        std::ofstream(data_dir / "tamper.log", std::ios::app) << type << "\n";
    };
    auto result = ks::service_command(deps);
    if (!result) {
        std::cerr << "Error: " << result.error().full() << "\n";
        return 1;
    }
    return 0;
}
