// `install`: registers or reconfigures the service, deletes the watchdog task, has the data
// folder, starts the service when it is stopped and writes the browser policies. Nothing is
// undone when a later step fails.
#include <optional>
#include <string>

#include "host/host_commands.h"
#include "host/service_config.h"
#include "host/service_handle.h"
#include "store/data_dir.h"

namespace ks {

namespace {

constexpr std::uint32_t kManagerAccess =
    platform::kScManagerConnect | platform::kScManagerCreateService;
constexpr std::uint32_t kServiceAccess = platform::kServiceQueryStatus | platform::kServiceStart |
                                         platform::kServiceStop | platform::kServiceChangeConfig;
// One first CreateServiceW and up to 30 more, a second apart: a service just deleted stays
// "marked for deletion" until its last handle closes.
constexpr int kCreateRetries = 30;
constexpr int kPendingPolls = 30;
constexpr std::chrono::milliseconds kPause{1000};

bool pending(std::uint32_t state) {
    return state == platform::kServiceStartPending || state == platform::kServiceStopPending;
}

}  // namespace

Result<void> install_command(HostEnv& env) {
    KS_TRY_ASSIGN(auto executable, env.processes->current_executable());

    KS_TRY_ASSIGN(auto opened_manager, env.scm->open_sc_manager(kManagerAccess));
    ServiceHandle manager(*env.scm, opened_manager);

    const platform::ServiceConfig config = protection_service_config(executable);

    std::optional<ServiceHandle> service;
    if (auto opened = open_protection_service(env, manager.get(), kServiceAccess)) {
        service.emplace(*env.scm, *opened);
        KS_TRY(env.scm->change_service_config(service->get(), config));
    } else {
        auto created = env.scm->create_service(manager.get(), config, kServiceAccess);
        for (int retry = 0; !created && retry < kCreateRetries; ++retry) {
            env.sleep(kPause);
            created = env.scm->create_service(manager.get(), config, kServiceAccess);
        }
        KS_TRY_ASSIGN(auto handle, std::move(created));
        service.emplace(*env.scm, handle);
    }

    KS_TRY(env.scm->change_service_description(service->get(), kServiceDescription));
    KS_TRY(env.scm->change_service_failure_actions(service->get(), protection_failure_actions()));

    delete_watchdog_task(env);

    // Before the service starts in it: the data folder had by the service's one rule, so a
    // folder someone else made first is moved aside rather than adopted. What happened is
    // reported and the install goes on whatever it was: the service tries again at its start,
    // and a filter that runs beats one kept off.
    const DataFolderStart folder = secure_data_dir(env.data_dir(), env.now());
    for (const std::string& line : folder.report)
        *env.err << "[korin-selden] " << line << "\n";

    for (int poll = 0; poll < kPendingPolls; ++poll) {
        KS_TRY_ASSIGN(auto status, env.scm->query_service_status(service->get()));
        if (!pending(status.current_state)) break;
        if (poll + 1 < kPendingPolls) env.sleep(kPause);
    }
    KS_TRY_ASSIGN(auto status, env.scm->query_service_status(service->get()));
    // A running service keeps running: its new command line applies from its next start.
    if (status.current_state == platform::kServiceStopped) {
        KS_TRY(env.scm->start_service(service->get()));
    }
    service.reset();
    manager.close();

    KS_TRY(env.protection->apply_browser_policies());
    *env.out << "Servicio de Korin Selden instalado y en marcha.\n";
    return {};
}

}  // namespace ks
