// The service host: what runs when the service manager starts the program with `service`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "platform/service_manager.h"

namespace ks {

/// The service's name on the service manager.
inline constexpr const char* kServiceName = "KorinSeldenGuard";

/// Service-specific exit codes reported with ERROR_SERVICE_SPECIFIC_ERROR when the service
/// could not do its work after it had been reported running, so the manager shows it stopped
/// with a failure instead of running.
inline constexpr std::uint32_t kExitRuntimeUnavailable = 1;
inline constexpr std::uint32_t kExitAgentCrashed = 2;

/// The asynchronous runtime with the agent on it.
class ServiceRuntime {
  public:
    virtual ~ServiceRuntime() = default;
    /// Runs the service form of the agent until its loop ends (a stop was requested through
    /// `stop`, or the agent returned by itself).
    virtual Result<void> run_agent(const std::filesystem::path& data_dir, std::stop_token stop) = 0;
    /// Shuts the runtime down; its tasks end.
    virtual void shutdown() = 0;
};

/// Blocks until a stop is requested through `stop` (for agents that only wait for it).
void wait_until_stopped(std::stop_token stop);

/// What the service host needs from the rest of the program.
struct ServiceHostDeps {
    platform::ServiceDispatcher* dispatcher = nullptr;
    const Clock* clock = nullptr;
    std::function<std::filesystem::path()> data_dir;
    /// Builds the multi-threaded runtime; fails when the system cannot provide it.
    std::function<Result<std::unique_ptr<ServiceRuntime>>()> build_runtime;
    /// Appends a tamper event and posts it when the PC is linked; never fails.
    std::function<void(const std::string& event_type)> report_tamper_now;
};

/// The status reports the service makes.
platform::ServiceStatus running_report();
platform::ServiceStatus stopped_report(std::uint32_t service_specific_exit_code = 0);

/// The service main function's work, from handler registration to the STOPPED report. After a
/// Stop, the expected-stop marker decides whether the stop is reported, and only when the data
/// folder is the service's own (`data_dir_is_own`): a run without one reads nothing under the
/// name and reports nothing.
void run_service_main(const ServiceHostDeps& deps);

/// The `service` command: hands the main thread to the dispatcher with `run_service_main` as
/// the service's entry; returns once the service has stopped. Fails with the dispatcher's
/// error (1063 when the service manager did not start this process).
Result<void> service_command(const ServiceHostDeps& deps);

}  // namespace ks
