// The service manager's control side on Windows: the SC_HANDLE calls, each failure carrying the
// system's error code.
#include "platform/service_manager.h"

#include <windows.h>

#include "platform/system_error.h"
#include "platform/win32/wide_text.h"

namespace ks::platform {

namespace {

// An SC_HANDLE round-trips through a 64-bit id, which is wide enough for a pointer on either
// build.
SC_HANDLE to_native(ScHandle handle) {
    return reinterpret_cast<SC_HANDLE>(static_cast<std::uintptr_t>(handle.id));
}

ScHandle from_native(SC_HANDLE handle) {
    return ScHandle{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle))};
}

/// The fields SERVICE_STATUS and SERVICE_STATUS_PROCESS share, in the same names.
template <class Native>
ServiceStatus status_from_native(const Native& native) {
    ServiceStatus status;
    status.service_type = native.dwServiceType;
    status.current_state = native.dwCurrentState;
    status.controls_accepted = native.dwControlsAccepted;
    status.win32_exit_code = native.dwWin32ExitCode;
    status.service_specific_exit_code = native.dwServiceSpecificExitCode;
    status.check_point = native.dwCheckPoint;
    status.wait_hint = native.dwWaitHint;
    return status;
}

// It must be called straight after the failing call, before anything else can overwrite the
// thread's last error code.
Error last_error() {
    return windows_error(::GetLastError());
}

class Win32ServiceControlManager final : public ServiceControlManager {
  public:
    Result<ScHandle> open_sc_manager(std::uint32_t access) override {
        // Null machine and database names select the active database on the local machine.
        SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, access);
        if (h == nullptr) return last_error();
        return from_native(h);
    }

    Result<ScHandle> open_service(ScHandle manager, const std::string& name,
                                  std::uint32_t access) override {
        SC_HANDLE h = ::OpenServiceW(to_native(manager), win32::widen(name).c_str(), access);
        if (h == nullptr) return last_error();
        return from_native(h);
    }

    Result<ScHandle> create_service(ScHandle manager, const ServiceConfig& config,
                                    std::uint32_t access) override {
        const std::wstring name = win32::widen(config.service_name);
        const std::wstring display = win32::widen(config.display_name);
        // binary_path_name is handed over as the service's command line exactly as given; any
        // quoting is up to the caller.
        const std::wstring command_line = win32::widen(config.binary_path_name);
        SC_HANDLE h =
            ::CreateServiceW(to_native(manager), name.c_str(), display.c_str(), access,
                             config.service_type, config.start_type, config.error_control,
                             command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (h == nullptr) return last_error();
        return from_native(h);
    }

    Result<void> change_service_config(ScHandle service, const ServiceConfig& config) override {
        const std::wstring display = win32::widen(config.display_name);
        const std::wstring command_line = win32::widen(config.binary_path_name);
        // Here the nulls mean no change to load order group, tag, dependencies, account or
        // password; type, start type, error control, command line and display name are always
        // rewritten.
        if (::ChangeServiceConfigW(to_native(service), config.service_type, config.start_type,
                                   config.error_control, command_line.c_str(), nullptr, nullptr,
                                   nullptr, nullptr, nullptr, display.c_str()) == 0)
            return last_error();
        return {};
    }

    Result<void> change_service_description(ScHandle service,
                                            const std::string& description) override {
        std::wstring text = win32::widen(description);
        SERVICE_DESCRIPTIONW info{};
        // lpDescription points into text, which lives until the call has returned.
        info.lpDescription = text.data();
        if (::ChangeServiceConfig2W(to_native(service), SERVICE_CONFIG_DESCRIPTION, &info) == 0)
            return last_error();
        return {};
    }

    Result<void> change_service_failure_actions(ScHandle service,
                                                const FailureActions& actions) override {
        std::vector<SC_ACTION> native;
        for (const auto& action : actions.actions)
            native.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(action.type), action.delay_ms});
        SERVICE_FAILURE_ACTIONSW info{};
        // The reset period is in seconds, while each action's delay is in milliseconds.
        info.dwResetPeriod = actions.reset_period_s;
        info.cActions = static_cast<DWORD>(native.size());
        // An empty list sends a count of 0 and a null array.
        info.lpsaActions = native.empty() ? nullptr : native.data();
        if (::ChangeServiceConfig2W(to_native(service), SERVICE_CONFIG_FAILURE_ACTIONS, &info) == 0)
            return last_error();
        // The flag is set in a second call, after the actions exist, because it decides whether
        // those actions also run on non-crash failures.
        SERVICE_FAILURE_ACTIONS_FLAG flag{};
        flag.fFailureActionsOnNonCrashFailures = actions.on_non_crash_failures ? TRUE : FALSE;
        // A system without this setting (Wine; Windows before Vista) answers ERROR_INVALID_LEVEL:
        // there the actions follow crashes only, as they always did.
        if (::ChangeServiceConfig2W(to_native(service), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                                    &flag) == 0 &&
            ::GetLastError() != ERROR_INVALID_LEVEL)
            return last_error();
        return {};
    }

    Result<ServiceStatus> query_service_status(ScHandle service) override {
        SERVICE_STATUS_PROCESS native{};
        DWORD needed = 0;
        // The buffer is exactly one SERVICE_STATUS_PROCESS, which is all this level needs, so
        // needed is not consulted.
        if (::QueryServiceStatusEx(to_native(service), SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<BYTE*>(&native), sizeof native, &needed) == 0)
            return last_error();
        ServiceStatus status = status_from_native(native);
        // Only this query gives a process ID; control_service leaves process_id at its default.
        status.process_id = native.dwProcessId;
        return status;
    }

    Result<void> start_service(ScHandle service) override {
        // The service is started with no arguments.
        if (::StartServiceW(to_native(service), 0, nullptr) == 0) return last_error();
        return {};
    }

    Result<ServiceStatus> control_service(ScHandle service, std::uint32_t control) override {
        SERVICE_STATUS native{};
        // On success native holds the service's latest status as ControlService reports it.
        if (::ControlService(to_native(service), control, &native) == 0) return last_error();
        return status_from_native(native);
    }

    Result<void> delete_service(ScHandle service) override {
        // DeleteService only marks the service; the system removes it after every handle to it is
        // closed.
        if (::DeleteService(to_native(service)) == 0) return last_error();
        return {};
    }

    Result<void> close_service_handle(ScHandle handle) override {
        if (::CloseServiceHandle(to_native(handle)) == 0) return last_error();
        return {};
    }
};

}  // namespace

// Each call builds a new, stateless manager; handles are passed in by the caller.
std::unique_ptr<ServiceControlManager> make_service_control_manager() {
    return std::make_unique<Win32ServiceControlManager>();
}

}  // namespace ks::platform
