// The commands that manage the service: `install`, `stop` and `uninstall`, with the pieces
// they share (the watchdog deletion, the stop wait and the child-process runner).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process.h"
#include "platform/service_manager.h"

namespace ks {

/// The protective settings that `install` writes and `uninstall` takes back.
class HostProtection {
  public:
    virtual ~HostProtection() = default;
    /// Writes the browser policies.
    virtual Result<void> apply_browser_policies() = 0;
    /// Removes the browser policy values (the keys stay); reports no failure.
    virtual void remove_browser_policies() = 0;
    /// The adapters that are up and neither loopback nor tunnel, in list order.
    virtual Result<std::vector<std::string>> list_adapters() = 0;
    /// Gives one adapter's protocol back its automatically obtained DNS servers.
    virtual Result<void> reset_adapter_dns(const std::string& adapter, bool ipv6) = 0;
};

/// What the commands work with; every piece is passed in so tests can script it.
struct HostEnv {
    platform::ServiceControlManager* scm = nullptr;
    platform::Processes* processes = nullptr;
    HostProtection* protection = nullptr;
    std::function<std::filesystem::path()> data_dir;
    /// The wall clock's now (it stamps the name of a data folder moved aside).
    std::function<std::chrono::system_clock::time_point()> now;
    /// Blocks for a while (the 1 s and 500 ms pauses of the commands).
    std::function<void(std::chrono::milliseconds)> sleep;
    /// Appends a tamper event and posts it when the PC is linked; never fails.
    std::function<void(const std::string& event_type)> report_tamper_now;
    /// Where the success lines go.
    std::ostream* out = nullptr;
    /// Where the diagnostics of a command that goes on go (the "[korin-selden] " lines).
    std::ostream* err = nullptr;
};

/// Starts one of the system's own tools from the system folder, waits for it and fails when it
/// cannot be started or ends with a non-zero code ("<program> terminó con error").
Result<void> run_program(HostEnv& env, const std::string& program,
                         const std::vector<std::string>& args);

/// Deletes the watchdog task; every error is discarded.
void delete_watchdog_task(HostEnv& env);

/// Opens the protection service with `access`.
Result<platform::ScHandle> open_protection_service(HostEnv& env, platform::ScHandle manager,
                                                   std::uint32_t access);

/// Waits (60 polls of 500 ms) for the service to stop, then ends a service process that is
/// still there with taskkill — never this process — and returns success.
Result<void> wait_service_stopped(HostEnv& env, platform::ScHandle service);

Result<void> install_command(HostEnv& env);
Result<void> stop_command(HostEnv& env);
Result<void> uninstall_command(HostEnv& env);

}  // namespace ks
