// Steps shared by the service-management commands.
#include <string>

#include "host/host_commands.h"
#include "host/service_host.h"

namespace ks {

namespace {

constexpr int kStopPolls = 60;
constexpr std::chrono::milliseconds kStopPollInterval{500};
constexpr std::chrono::milliseconds kAfterKill{1000};

}  // namespace

Result<void> run_program(HostEnv& env, const std::string& program,
                         const std::vector<std::string>& args) {
    // By full path in the system folder: the program may run elevated from a folder the user
    // controls, where a planted "schtasks.exe" would otherwise be found first.
    KS_TRY_ASSIGN(auto exit_code,
                  env.processes->run_and_wait(env.processes->system_folder() / program, args));
    if (exit_code != 0) return fail(program + " terminó con error");
    return {};
}

void delete_watchdog_task(HostEnv& env) {
    (void)run_program(env, "schtasks.exe", {"/Delete", "/TN", "KorinSeldenVigilante", "/F"});
}

Result<platform::ScHandle> open_protection_service(HostEnv& env, platform::ScHandle manager,
                                                   std::uint32_t access) {
    return env.scm->open_service(manager, kServiceName, access);
}

Result<void> wait_service_stopped(HostEnv& env, platform::ScHandle service) {
    for (int poll = 0; poll < kStopPolls; ++poll) {
        env.sleep(kStopPollInterval);
        KS_TRY_ASSIGN(auto status, env.scm->query_service_status(service));
        if (status.current_state == platform::kServiceStopped) return {};
    }
    KS_TRY_ASSIGN(auto status, env.scm->query_service_status(service));
    const std::uint32_t pid = status.process_id;
    if (pid != 0 && pid != env.processes->current_process_id()) {
        (void)run_program(env, "taskkill.exe", {"/F", "/PID", std::to_string(pid)});
        env.sleep(kAfterKill);
    }
    return {};
}

}  // namespace ks
