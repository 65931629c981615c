#include "host/service_host.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "host/control_handler.h"
#include "host/expected_stop.h"
#include "store/data_dir.h"

namespace ks {

namespace {

constexpr std::uint32_t kWaitHintMs = 30000;

// The dispatcher's entry is a plain function: the command hands it its dependencies here
// before the dispatcher starts, and the service thread reads them only after.
const ServiceHostDeps* g_service_deps = nullptr;

void service_main_entry(const std::vector<std::string>& /*args*/) {
    if (g_service_deps != nullptr) run_service_main(*g_service_deps);
}

}  // namespace

platform::ServiceStatus running_report() {
    platform::ServiceStatus status;
    status.service_type = platform::kServiceWin32OwnProcess;
    status.current_state = platform::kServiceRunning;
    status.controls_accepted = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown;
    status.wait_hint = kWaitHintMs;
    return status;
}

platform::ServiceStatus stopped_report(std::uint32_t service_specific_exit_code) {
    platform::ServiceStatus status;
    status.service_type = platform::kServiceWin32OwnProcess;
    status.current_state = platform::kServiceStopped;
    status.wait_hint = kWaitHintMs;
    if (service_specific_exit_code != 0) {
        status.win32_exit_code = platform::kErrorServiceSpecificError;
        status.service_specific_exit_code = service_specific_exit_code;
    }
    return status;
}

void wait_until_stopped(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait(lock, stop, [] { return false; });
}

void run_service_main(const ServiceHostDeps& deps) {
    HandlerState state;

    auto handle = deps.dispatcher->register_service_ctrl_handler_ex(
        kServiceName, &service_control_handler, &state);
    if (!handle) return;
    if (!deps.dispatcher->set_service_status(*handle, running_report())) return;

    // Past the RUNNING report, every way out reports STOPPED: a service shown running while it
    // does nothing would neither filter nor be restarted.
    std::unique_ptr<ServiceRuntime> runtime;
    try {
        auto built = deps.build_runtime();
        if (built) runtime = std::move(*built);
    } catch (const std::exception&) {
        runtime.reset();
    }
    if (!runtime) {
        (void)deps.dispatcher->set_service_status(*handle, stopped_report(kExitRuntimeUnavailable));
        return;
    }

    std::uint32_t exit_code = 0;
    std::filesystem::path data_dir;
    try {
        data_dir = deps.data_dir();
        // The agent's own errors end its loop and are otherwise dropped.
        (void)runtime->run_agent(data_dir, state.stop.get_token());
        runtime->shutdown();
    } catch (const std::exception&) {
        exit_code = kExitAgentCrashed;
    }
    runtime.reset();

    // The marker is read, and the stop reported, only in the service's own folder: a run that
    // had none reads and writes nothing under the name. Once the folder is the service's own,
    // only the service's account can move it away, so asking by its path here is sound.
    if (state.stop_requested.load(std::memory_order_seq_cst) && !data_dir.empty() &&
        data_dir_is_own(data_dir)) {
        if (!take_expected_stop_marker(data_dir, *deps.clock)) {
            deps.report_tamper_now("tamper_service_stopped");
        }
    }
    (void)deps.dispatcher->set_service_status(*handle, stopped_report(exit_code));
}

Result<void> service_command(const ServiceHostDeps& deps) {
    g_service_deps = &deps;
    auto result = deps.dispatcher->start_service_ctrl_dispatcher(kServiceName, &service_main_entry);
    g_service_deps = nullptr;
    return result;
}

}  // namespace ks
