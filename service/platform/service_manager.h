// The service manager, in the shape of the Windows service-control calls.
//
// Two sides: the control side (what `install`, `stop` and `uninstall` use: open, create,
// reconfigure, start, control, query and delete a service) and the dispatcher side (what a
// service process uses: connect to the manager, register its control handler, report status).
// Every failure carries the Windows error code in Error::os_code(), so callers can tell
// "not installed" (1060) from "access denied" (5) exactly as they would on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/win_errors.h"

namespace ks::platform {

// Access rights (winsvc.h).
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServicePauseContinue = 0x0040;
inline constexpr std::uint32_t kServiceInterrogate = 0x0080;
inline constexpr std::uint32_t kServiceUserDefinedControl = 0x0100;
inline constexpr std::uint32_t kDelete = 0x10000;

// Service types, start types and error control.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

// Service states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

// Control codes and the controls a service accepts.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kServiceAcceptShutdown = 0x4;

// Failure actions.
inline constexpr std::uint32_t kScActionNone = 0;
inline constexpr std::uint32_t kScActionRestart = 1;

// Windows error codes of the service manager (the general ones are in win_errors.h).
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr std::uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;
inline constexpr std::uint32_t kErrorProcessAborted = 1067;
inline constexpr std::uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr std::uint32_t kErrorServiceExists = 1073;

/// An open service-manager or service handle (SC_HANDLE). Value 0 is never a valid handle.
struct ScHandle {
    std::uint64_t id = 0;
};

/// What CreateServiceW and ChangeServiceConfigW set. The account is never named: a created
/// service runs as LocalSystem, and reconfiguration leaves the account unchanged.
struct ServiceConfig {
    std::string service_name;
    std::string display_name;
    std::uint32_t service_type = kServiceWin32OwnProcess;
    std::uint32_t start_type = kServiceDemandStart;
    std::uint32_t error_control = kServiceErrorNormal;
    std::string binary_path_name;  ///< the full command line, Windows quoting rules
};

/// One SC_ACTION.
struct ServiceAction {
    std::uint32_t type = kScActionNone;
    std::uint32_t delay_ms = 0;
};

/// SERVICE_FAILURE_ACTIONS without reboot message and command, and the failure-actions flag.
struct FailureActions {
    std::uint32_t reset_period_s = 0;
    std::vector<ServiceAction> actions;
    /// SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: the actions also follow a stop that the service
    /// reports with an error (not only a process that ends without reporting STOPPED).
    bool on_non_crash_failures = false;
};

/// SERVICE_STATUS_PROCESS as QueryServiceStatusEx returns it, and SERVICE_STATUS as a service
/// reports it through SetServiceStatus (the process id is then ignored).
struct ServiceStatus {
    std::uint32_t service_type = kServiceWin32OwnProcess;
    std::uint32_t current_state = kServiceStopped;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_specific_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint = 0;
    std::uint32_t process_id = 0;  ///< 0 when no process runs the service
};

/// The control side of the service manager (OpenSCManagerW and friends).
class ServiceControlManager {
  public:
    virtual ~ServiceControlManager() = default;

    /// OpenSCManagerW on this computer's active database.
    virtual Result<ScHandle> open_sc_manager(std::uint32_t access) = 0;
    /// OpenServiceW. A missing service fails with 1060.
    virtual Result<ScHandle> open_service(ScHandle manager, const std::string& name,
                                          std::uint32_t access) = 0;
    /// CreateServiceW with no account, dependencies, load-order group or password. An existing
    /// service fails with 1073.
    virtual Result<ScHandle> create_service(ScHandle manager, const ServiceConfig& config,
                                            std::uint32_t access) = 0;
    /// ChangeServiceConfigW: type, start type, error control, command line and display name;
    /// everything else is passed as "no change".
    virtual Result<void> change_service_config(ScHandle service, const ServiceConfig& config) = 0;
    /// ChangeServiceConfig2W with SERVICE_CONFIG_DESCRIPTION.
    virtual Result<void> change_service_description(ScHandle service,
                                                    const std::string& description) = 0;
    /// ChangeServiceConfig2W with SERVICE_CONFIG_FAILURE_ACTIONS, then with
    /// SERVICE_CONFIG_FAILURE_ACTIONS_FLAG.
    virtual Result<void> change_service_failure_actions(ScHandle service,
                                                        const FailureActions& actions) = 0;
    /// QueryServiceStatusEx (SC_STATUS_PROCESS_INFO).
    virtual Result<ServiceStatus> query_service_status(ScHandle service) = 0;
    /// StartServiceW with no arguments; returns once the service process has connected.
    virtual Result<void> start_service(ScHandle service) = 0;
    /// ControlService; on success, the status the service last reported.
    virtual Result<ServiceStatus> control_service(ScHandle service, std::uint32_t control) = 0;
    /// DeleteService: removed at once when stopped, otherwise marked for deletion.
    virtual Result<void> delete_service(ScHandle service) = 0;
    /// CloseServiceHandle.
    virtual Result<void> close_service_handle(ScHandle handle) = 0;
};

/// The system's service manager.
std::unique_ptr<ServiceControlManager> make_service_control_manager();

/// The service's entry, run on a thread of the dispatcher's making (LPSERVICE_MAIN_FUNCTIONW);
/// args[0] is the service name.
using ServiceMainFunction = void (*)(const std::vector<std::string>& args);

/// The control handler (LPHANDLER_FUNCTION_EX), called on the dispatcher's thread; returns a
/// Win32 result code.
using HandlerFunction = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type,
                                          void* event_data, void* context);

/// SERVICE_STATUS_HANDLE.
struct StatusHandle {
    std::uint64_t id = 0;
};

/// The dispatcher side, used by a service process.
class ServiceDispatcher {
  public:
    virtual ~ServiceDispatcher() = default;

    /// StartServiceCtrlDispatcherW with one table entry: blocks the calling thread, delivering
    /// controls to the registered handler on it, until the service has reported itself stopped
    /// and its main function has returned. A process that the service manager did not start
    /// fails with 1063.
    virtual Result<void> start_service_ctrl_dispatcher(const std::string& service_name,
                                                       ServiceMainFunction service_main) = 0;
    /// RegisterServiceCtrlHandlerExW; only valid from within a running service main function.
    virtual Result<StatusHandle> register_service_ctrl_handler_ex(const std::string& service_name,
                                                                  HandlerFunction handler,
                                                                  void* context) = 0;
    /// SetServiceStatus. After a STOPPED report the handler is no longer called.
    virtual Result<void> set_service_status(StatusHandle handle, const ServiceStatus& status) = 0;
};

/// The process's one connection to the system's service manager.
ServiceDispatcher& service_dispatcher();

}  // namespace ks::platform
