#include "shell/win32/shell.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/constants.h"
#include "core/permissions.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "shell/startup.h"

namespace ksd {

int run_shell(const Configuration& config, std::vector<std::string> args) {
    Shell shell(config, std::move(args));
    return shell.run();
}

namespace {

constexpr wchar_t kWindowClass[] = L"KorinSeldenWindow";
constexpr wchar_t kDispatcherClass[] = L"KorinSeldenDispatcher";
constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
constexpr char kRuntimeName[] = "Microsoft Edge WebView2 Runtime";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr int kIconResource = 32512;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = 0;

std::string system_error(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n && text) {
        out = narrow(std::wstring_view(text, n));
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
            out.pop_back();
    }
    if (text) LocalFree(text);
    return out.empty() ? "error " + std::to_string(code) : out + " (" + std::to_string(code) + ")";
}

std::string hresult_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    if (HRESULT_FACILITY(result) == FACILITY_WIN32)
        return system_error(HRESULT_CODE(result)) + ", " + code;
    return code;
}

// The per-monitor DPI calls (Windows 10 1607 on; GetDpiForMonitor from 8.1), looked up at run
// time: older systems and mingw's headers may lack them. Without them the system's DPI serves.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;      // MDT_EFFECTIVE_DPI
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED
constexpr int kLogicalDpi = 96;       // the DPI at which logical pixels are physical ones

template <class Fn>
Fn system_function(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (!handle) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return handle ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)))
                  : nullptr;
}

/// The system's pixels per logical inch (96 when the system answers nothing).
int system_dpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kLogicalDpi;
}

/// The DPI of the monitor a window is on.
int window_dpi(HWND window) {
    static const auto get = system_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
    const UINT dpi = get ? get(window) : 0;
    return dpi > 0 ? static_cast<int>(dpi) : system_dpi();
}

/// The DPI of a monitor, before any window is on it.
int monitor_dpi(HMONITOR monitor) {
    static const auto get = system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    if (get && monitor && SUCCEEDED(get(monitor, kEffectiveDpi, &x, &y)) && x > 0)
        return static_cast<int>(x);
    return system_dpi();
}

/// The outer size of a window whose client area is `width` by `height` logical pixels on a
/// monitor of `dpi` (the frame too is drawn at that DPI).
SIZE outer_size(int width, int height, int dpi) {
    static const auto adjust =
        system_function<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
    RECT rect{0, 0, MulDiv(width, dpi, kLogicalDpi), MulDiv(height, dpi, kLogicalDpi)};
    if (!adjust || !adjust(&rect, kWindowStyle, FALSE, kWindowExStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

/// The application's icon at `size` pixels square; null when the program file has none.
HICON load_icon(HINSTANCE instance, int size) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR));
}

int metric_or(int index, int fallback) {
    const int value = GetSystemMetrics(index);
    return value > 0 ? value : fallback;
}

}  // namespace

Shell::Shell(const Configuration& config, std::vector<std::string> args)
    : config_(config), core_(config, std::move(args), *this) {}

Shell::~Shell() {
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    environment_.reset();
    HWND dispatcher = nullptr;
    {
        const std::lock_guard lock(tasks_mutex_);
        dispatcher = std::exchange(dispatcher_, nullptr);
    }
    if (dispatcher) DestroyWindow(dispatcher);
}

// After the loop has ended the dispatcher is gone and a late task is dropped.
void Shell::post(std::function<void()> task) {
    const std::lock_guard lock(tasks_mutex_);
    if (!dispatcher_) return;
    tasks_.push_back(std::move(task));
    PostMessageW(dispatcher_, kRunTasks, 0, 0);
}

void Shell::run_posted_tasks() {
    std::deque<std::function<void()>> ready;
    {
        const std::lock_guard lock(tasks_mutex_);
        ready.swap(tasks_);
    }
    for (auto& task : ready)
        task();
}

LRESULT CALLBACK Shell::dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (msg == kRunTasks) {
        if (auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            shell->run_posted_tasks();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int Shell::run() {
    // WebView2 runs its callbacks on a single-threaded apartment's message loop.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) fatal_startup(ks::fail("no se pudo iniciar COM: " + hresult_text(com)));
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW dispatcher{};
    dispatcher.cbSize = sizeof dispatcher;
    dispatcher.lpfnWndProc = dispatcher_proc;
    dispatcher.hInstance = instance;
    dispatcher.lpszClassName = kDispatcherClass;
    RegisterClassExW(&dispatcher);
    dispatcher_ = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, this);
    if (!dispatcher_)
        fatal_startup(
            ks::fail("no se pudo crear la ventana de mensajes: " + system_error(GetLastError())));

    auto built = core_.build({
        "webview2",
        [this] {
            exit_code_ = 0;
            if (window_)
                DestroyWindow(window_);
            else
                PostQuitMessage(0);
        },
        [this](const std::string& event, const nlohmann::json& payload) {
            deliver(event, payload);
        },
        [this] { return page_origin(); },
        [this](CommandTable& commands) { register_window_commands(commands); },
        [this](const Handover& record) { on_handover(record); },
    });
    if (!built) fatal_startup(built.error());
    if (!built.value()) return 0;
    if (auto ok = load_webview2(); !ok) fatal_startup(ok.error());

    // The web view keeps its profile (cache, local storage) beside the cookie store.
    const auto data_dir = platform::user_data_dir() / config_.identifier / "webview";
    if (auto ok = platform::ensure_private_dir(data_dir); !ok) fatal_startup(ok.error());
    auto done = make_callback<webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                              HRESULT, webview2::ICoreWebView2Environment*>(
        webview2::kIidEnvironmentCompleted,
        [this](HRESULT result, webview2::ICoreWebView2Environment* env) {
            on_environment(result, env);
            return S_OK;
        });
    const std::wstring data_folder = data_dir.wstring();
    const HRESULT started = create_environment_(nullptr, data_folder.c_str(), nullptr, done.get());
    if (FAILED(started))
        fatal_startup(
            ks::fail(std::string("no se encontró ") + kRuntimeName + ": " + hresult_text(started)));

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return exit_code_;
}

// The loader ships beside the program file; it is looked for nowhere else, so no other folder
// on the search path can supply it.
ks::Result<void> Shell::load_webview2() {
    auto exe = platform::executable_path();
    if (!exe) return std::move(exe).error();
    const auto path = exe.value().parent_path() / kLoaderName;
    loader_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader_)
        return ks::fail("no se pudo cargar WebView2Loader.dll: " + system_error(GetLastError()));
    create_environment_ =
        reinterpret_cast<webview2::CreateEnvironmentWithOptions>(reinterpret_cast<void*>(
            GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create_environment_)
        return ks::fail("WebView2Loader.dll no ofrece CreateCoreWebView2EnvironmentWithOptions: " +
                        system_error(GetLastError()));
    return {};
}

void Shell::on_environment(HRESULT result, webview2::ICoreWebView2Environment* env) {
    if (FAILED(result) || !env)
        fatal_startup(ks::fail(std::string("no se encontró ") + kRuntimeName + ": " +
                               hresult_text(FAILED(result) ? result : E_POINTER)));
    environment_ = ComPtr<webview2::ICoreWebView2Environment>::share(env);
    if (auto ok = create_window(); !ok) fatal_startup(ok.error());
    auto done = make_callback<webview2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                              HRESULT, webview2::ICoreWebView2Controller*>(
        webview2::kIidControllerCompleted,
        [this](HRESULT res, webview2::ICoreWebView2Controller* controller) {
            on_controller(res, controller);
            return S_OK;
        });
    const HRESULT created = environment_->CreateCoreWebView2Controller(window_, done.get());
    if (FAILED(created)) {
        DestroyWindow(window_);
        fatal_startup(ks::fail("no se pudo crear la vista web: " + hresult_text(created)));
    }
    if (auto ok = core_.setup_step(); !ok)
        fatal_startup(std::move(ok).error().context("no se pudo registrar el esquema de URL"));
}

void Shell::on_controller(HRESULT result, webview2::ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        DestroyWindow(window_);
        fatal_startup(ks::fail("no se pudo crear la vista web: " +
                               hresult_text(FAILED(result) ? result : E_POINTER)));
    }
    controller_ = ComPtr<webview2::ICoreWebView2Controller>::share(controller);
    const HRESULT got = controller_->get_CoreWebView2(view_.put());
    if (FAILED(got) || !view_)
        fatal_startup(ks::fail("no se pudo crear la vista web: " + hresult_text(got)));
    controller_->put_IsVisible(TRUE);
    fit_web_view();
    if (auto ok = attach_web_view(); !ok) fatal_startup(ok.error());
}

void Shell::fit_web_view() {
    if (!controller_ || !window_) return;
    RECT client{};
    GetClientRect(window_, &client);
    controller_->put_Bounds(client);
}

ks::Result<void> Shell::create_window() {
    const auto& w = config_.window;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    // The icon at the system's standard sizes (32 when the system reports none); without one
    // the window keeps the system's default and start-up goes on.
    HICON big = load_icon(instance, metric_or(SM_CXICON, 32));
    HICON small = load_icon(instance, metric_or(SM_CXSMICON, 16));
    wc.hIcon = big;
    wc.hIconSm = small;
    if (!RegisterClassExW(&wc))
        return ks::fail("no se pudo registrar la clase de ventana: " +
                        system_error(GetLastError()));

    // Centred in the work area of the primary monitor, sized for that monitor's DPI.
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const SIZE size = outer_size(w.width, w.height, monitor_dpi(primary));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(primary, &monitor);
    const RECT& area = monitor.rcWork;
    const int x = area.left + (area.right - area.left - size.cx) / 2;
    const int y = area.top + (area.bottom - area.top - size.cy) / 2;
    const std::wstring title = widen(w.title);
    window_ = CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle, x, y,
                              size.cx, size.cy, nullptr, nullptr, instance, this);
    if (!window_) return ks::fail("no se pudo crear la ventana: " + system_error(GetLastError()));
    // Set on the window as well, so the window itself answers for its icon (WM_GETICON).
    if (big) SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small) SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    return {};
}

LRESULT CALLBACK Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!shell) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_GETMINMAXINFO: {
            // The minimum is logical: on a monitor of another scale it scales with it.
            const SIZE min = outer_size(shell->config_.window.min_width,
                                        shell->config_.window.min_height, window_dpi(hwnd));
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize = POINT{min.cx, min.cy};
            return 0;
        }
        case kDpiChanged: {
            // Moved to a monitor of another scale: the system's suggested rectangle keeps the
            // window's logical size there (the web view follows through WM_SIZE).
            const auto* suggested = reinterpret_cast<const RECT*>(lp);
            if (suggested)
                SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                             suggested->right - suggested->left, suggested->bottom - suggested->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            shell->fit_web_view();
            return 0;
        case WM_DESTROY:
            if (shell->controller_) shell->controller_->Close();
            shell->view_.reset();
            shell->controller_.reset();
            shell->window_ = nullptr;
            PostQuitMessage(shell->exit_code_);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// The second-instance callback's second half: the window restored when minimized and brought
// to the front; a failure of either is ignored.
void Shell::on_handover(const Handover& record) {
    core_.on_handover(record);
    if (!window_) return;
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
}

}  // namespace ksd
