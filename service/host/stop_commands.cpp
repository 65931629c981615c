// `stop` and `uninstall`: both announce the stop with the marker first, so the service does not
// report it as tampering, then stop the service and wait for it.
#include "host/expected_stop.h"
#include "host/host_commands.h"
#include "host/service_handle.h"

namespace ks {

namespace {

// Stops the service behind `service` unless it is already stopped.
Result<void> stop_and_wait(HostEnv& env, platform::ScHandle service) {
    KS_TRY_ASSIGN(auto status, env.scm->query_service_status(service));
    if (status.current_state == platform::kServiceStopped) return {};
    // Refused controls (already stopping, say) still end in the wait below.
    (void)env.scm->control_service(service, platform::kServiceControlStop);
    return wait_service_stopped(env, service);
}

}  // namespace

Result<void> stop_command(HostEnv& env) {
    mark_expected_stop(env.data_dir());
    delete_watchdog_task(env);

    KS_TRY_ASSIGN(auto opened_manager, env.scm->open_sc_manager(platform::kScManagerConnect));
    ServiceHandle manager(*env.scm, opened_manager);

    // Not installed, or not ours to stop: nothing to stop, and no error.
    if (auto opened = open_protection_service(
            env, manager.get(), platform::kServiceStop | platform::kServiceQueryStatus)) {
        ServiceHandle service(*env.scm, *opened);
        KS_TRY(stop_and_wait(env, service.get()));
    }
    manager.close();
    *env.out << "Servicio de Korin Selden detenido para actualizar.\n";
    return {};
}

Result<void> uninstall_command(HostEnv& env) {
    env.report_tamper_now("tamper_uninstall_attempt");
    mark_expected_stop(env.data_dir());
    delete_watchdog_task(env);

    KS_TRY_ASSIGN(auto opened_manager, env.scm->open_sc_manager(platform::kScManagerConnect));
    ServiceHandle manager(*env.scm, opened_manager);

    if (auto opened = open_protection_service(
            env, manager.get(),
            platform::kDelete | platform::kServiceStop | platform::kServiceQueryStatus)) {
        ServiceHandle service(*env.scm, *opened);
        KS_TRY(stop_and_wait(env, service.get()));
        KS_TRY(env.scm->delete_service(service.get()));
    }
    manager.close();

    KS_TRY_ASSIGN(auto adapters, env.protection->list_adapters());
    for (const auto& adapter : adapters) {
        (void)env.protection->reset_adapter_dns(adapter, false);
        (void)env.protection->reset_adapter_dns(adapter, true);
    }
    env.protection->remove_browser_policies();
    *env.out << "Servicio de Korin Selden desinstalado.\n";
    return {};
}

}  // namespace ks
