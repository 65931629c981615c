// The service manager's dispatcher side on Windows. The process serves one service: the main
// function and the control handler it registers are kept here, and the system's callbacks
// (wide arguments, DWORD codes) are turned into the layer's own.
#include <windows.h>

#include "platform/service_manager.h"
#include "platform/system_error.h"
#include "platform/win32/wide_text.h"

namespace ks::platform {

namespace {

// The system's callbacks take no context, so the main function, handler and context live in
// globals; g_service_main is set before StartServiceCtrlDispatcherW can call service_main_entry.
ServiceMainFunction g_service_main = nullptr;
HandlerFunction g_handler = nullptr;
void* g_handler_context = nullptr;

void WINAPI service_main_entry(DWORD argc, LPWSTR* argv) {
    std::vector<std::string> args;
    for (DWORD i = 0; i < argc; ++i)
        args.push_back(win32::narrow(argv[i] != nullptr ? std::wstring_view(argv[i]) : L""));
    g_service_main(args);
}

DWORD WINAPI handler_entry(DWORD control, DWORD event_type, LPVOID event_data, LPVOID) {
    // A control that arrives before any handler is registered is answered as not implemented.
    if (g_handler == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    return g_handler(control, event_type, event_data, g_handler_context);
}

class Win32Dispatcher final : public ServiceDispatcher {
  public:
    Result<void> start_service_ctrl_dispatcher(const std::string& service_name,
                                               ServiceMainFunction service_main) override {
        if (service_main == nullptr) return windows_error(ERROR_INVALID_PARAMETER);
        g_service_main = service_main;
        std::wstring name = win32::widen(service_name);
        // The table ends with a null entry; name must stay alive for the call, which blocks while
        // the service runs, so a local string lasts long enough.
        SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main_entry}, {nullptr, nullptr}};
        if (::StartServiceCtrlDispatcherW(table) == 0) return windows_error(::GetLastError());
        return {};
    }

    Result<StatusHandle> register_service_ctrl_handler_ex(const std::string& service_name,
                                                          HandlerFunction handler,
                                                          void* context) override {
        // Handler and context are stored before registering, so any control delivered once
        // registration succeeds finds them in place.
        g_handler = handler;
        g_handler_context = context;
        SERVICE_STATUS_HANDLE h = ::RegisterServiceCtrlHandlerExW(
            win32::widen(service_name).c_str(), handler_entry, nullptr);
        if (h == nullptr) return windows_error(::GetLastError());
        // The native handle travels as a 64-bit integer; set_service_status reverses the cast.
        return StatusHandle{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h))};
    }

    Result<void> set_service_status(StatusHandle handle, const ServiceStatus& status) override {
        // Each field is copied one to one into the system's structure.
        SERVICE_STATUS native{};
        native.dwServiceType = status.service_type;
        native.dwCurrentState = status.current_state;
        native.dwControlsAccepted = status.controls_accepted;
        native.dwWin32ExitCode = status.win32_exit_code;
        native.dwServiceSpecificExitCode = status.service_specific_exit_code;
        native.dwCheckPoint = status.check_point;
        native.dwWaitHint = status.wait_hint;
        if (::SetServiceStatus(
                reinterpret_cast<SERVICE_STATUS_HANDLE>(static_cast<std::uintptr_t>(handle.id)),
                &native) == 0)
            return windows_error(::GetLastError());
        return {};
    }
};

}  // namespace

// The function-local static gives one dispatcher for the whole process, created on first use.
ServiceDispatcher& service_dispatcher() {
    static Win32Dispatcher dispatcher;
    return dispatcher;
}

}  // namespace ks::platform
