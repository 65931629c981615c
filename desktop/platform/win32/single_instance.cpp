// The single instance on Windows: a named mutex (in the session's namespace, gone with its
// process) and a hidden message-only window, both named from the application identifier. A
// later launch finds the window, lets the first instance's process take the foreground, and
// sends one WM_COPYDATA record: the working folder and the arguments as UTF-16 texts, each ended
// by a NUL. The window belongs to the user-interface thread, so records arrive on it; each is
// taken at once (the sender can end) and handed to the callback from a posted message.
#include "platform/single_instance.h"

#include <windows.h>

#include <cstring>
#include <deque>

#include "platform/win32/text.h"

namespace ksd::platform {
namespace {

// Marks our records among WM_COPYDATA messages ("KSHO").
constexpr ULONG_PTR kRecordTag = 0x4B53484F;
constexpr UINT kDeliverRecords = WM_APP + 1;

std::wstring mutex_name(std::string_view identifier) {
    return L"Local\\" + win32::wide(identifier) + L".instance";
}

std::wstring window_class(std::string_view identifier) {
    return win32::wide(identifier) + L".handover";
}

}  // namespace

struct InstanceEndpoint::State {
    win32::UniqueHandle mutex;
    std::wstring class_name;
    HWND window = nullptr;
    RecordCallback on_record;
    std::deque<Handover> pending;

    ~State() {
        if (window) ::DestroyWindow(window);
        if (!class_name.empty())
            ::UnregisterClassW(class_name.c_str(), ::GetModuleHandleW(nullptr));
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (state && message == WM_COPYDATA) return state->take(lparam) ? TRUE : FALSE;
        if (state && message == kDeliverRecords) {
            state->deliver();
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    // Copies a record out of the message; false (refused) when it is not one of ours.
    bool take(LPARAM lparam) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (!data || data->dwData != kRecordTag || data->cbData % sizeof(char16_t) != 0 ||
            data->cbData > kMaxHandoverBytes || (data->cbData && !data->lpData))
            return false;
        std::u16string units(data->cbData / sizeof(char16_t), u'\0');
        if (data->cbData) std::memcpy(units.data(), data->lpData, data->cbData);
        auto record = decode_handover_utf16(units);
        if (!record) return false;
        pending.push_back(std::move(record).value());
        ::PostMessageW(window, kDeliverRecords, 0, 0);
        return true;
    }

    void deliver() {
        while (!pending.empty()) {
            Handover record = std::move(pending.front());
            pending.pop_front();
            on_record(std::move(record));
        }
    }
};

InstanceEndpoint::InstanceEndpoint(std::string_view identifier)
    : identifier_(identifier), state_(std::make_unique<State>()) {}

InstanceEndpoint::~InstanceEndpoint() = default;

ks::Result<bool> InstanceEndpoint::acquire() {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(identifier_).c_str());
    const DWORD code = ::GetLastError();
    // The mutex exists but this user may not open it: the first instance runs elevated or under
    // another account on this session. It is an instance all the same.
    if (!mutex && code == ERROR_ACCESS_DENIED) return false;
    if (!mutex) return win32::system_error("no se pudo crear el bloqueo de la instancia", code);
    if (code == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    state_->mutex.reset(mutex);
    return true;
}

ks::Result<void> InstanceEndpoint::listen(RecordCallback on_record) {
    if (!state_->mutex.valid()) return ks::fail("la instancia no tiene el bloqueo");
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    const std::wstring name = window_class(identifier_);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = State::window_proc;
    cls.hInstance = module;
    cls.lpszClassName = name.c_str();
    if (!::RegisterClassExW(&cls))
        return win32::last_error("no se pudo registrar la ventana de traspaso");
    state_->class_name = name;
    state_->on_record = std::move(on_record);
    // A message-only window: never shown, never activated, found only by its class.
    state_->window = ::CreateWindowExW(0, name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       module, state_.get());
    if (!state_->window) return win32::last_error("no se pudo crear la ventana de traspaso");
    return {};
}

HandOverOutcome hand_over_to_instance(std::string_view identifier, const Handover& record,
                                      std::chrono::milliseconds, std::chrono::milliseconds wait) {
    // FindWindowW skips message-only windows; only FindWindowExW under HWND_MESSAGE sees them.
    HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class(identifier).c_str(), nullptr);
    if (!window) return HandOverOutcome::no_endpoint;
    // The first instance is in the background; this launch was started by the user (or the
    // browser), so it may pass on the right to come to the front.
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process) ::AllowSetForegroundWindow(process);

    const std::u16string units = encode_handover_utf16(record);
    COPYDATASTRUCT data{};
    data.dwData = kRecordTag;
    data.cbData = static_cast<DWORD>(units.size() * sizeof(char16_t));
    data.lpData = const_cast<char16_t*>(units.data());
    DWORD_PTR answer = FALSE;
    const auto limit = static_cast<UINT>(wait.count() > 0 ? wait.count() : 0);
    // No SMTO_ABORTIFHUNG: a first instance that has not pumped messages for 5 s (busy, not
    // gone) still gets the whole wait to take the record.
    if (!::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK,
                               limit, &answer))
        return HandOverOutcome::not_taken;
    return answer == TRUE ? HandOverOutcome::delivered : HandOverOutcome::not_taken;
}

bool run_ui_events_until(const std::function<bool()>& done, Deadline deadline) {
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done();
        // Wakes for posted and sent messages alike (a WM_COPYDATA from another thread is sent).
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return true;
}

}  // namespace ksd::platform
