// `stop` and `uninstall`: both announce the stop with the marker first, so the service does not
// report it as tampering, then stop the service and wait for it. They write into the data folder
// only when it is the service's own: a command run by an administrator must not write into, or
// read the device link from, a folder someone else made.
#include "host/expected_stop.h"
#include "host/host_commands.h"
#include "host/service_handle.h"
#include "store/data_dir.h"

namespace ks {

namespace {

// Whether the command may write into the data folder `data`; says why on standard error when
// not. The command goes on either way.
bool may_write_data_folder(HostEnv& env, const std::filesystem::path& data) {
    const auto why = data_dir_for_command(data);
    if (why) *env.err << "[korin-selden] " << *why << "\n";
    return !why;
}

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
    if (const auto data = env.data_dir(); may_write_data_folder(env, data))
        mark_expected_stop(data);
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
    if (const auto data = env.data_dir(); may_write_data_folder(env, data)) {
        env.report_tamper_now("tamper_uninstall_attempt");
        mark_expected_stop(data);
    }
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
