// A small Win32 console helper for the desktop story under Wine: it looks at the program's
// window the way Windows itself would (Wine does not pass the minimum size on to X), and holds
// the instance lock when a test needs a first instance that has no endpoint. It is per-monitor
// DPI aware, as the program is, so it reads sizes in physical pixels.
//
//   window_probe info             JSON: windows titled "Korin Selden", client and outer size,
//                                 position, work area, the system's icon size, minimized,
//                                 visible
//   window_probe shrink           asks the window for 1 x 1 pixels; JSON of the client size
//   window_probe minimize         minimizes the window and waits until it is
//   window_probe hold NAME        holds the mutex NAME until standard input closes
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kTitle[] = L"Korin Selden";

// Looked up at run time (Windows 10 1703 on; mingw's headers may lack it).
using SetAwarenessFn = BOOL(WINAPI*)(HANDLE);

template <class Fn>
Fn user32_function(const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

std::vector<HWND> windows_titled() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND hwnd, LPARAM out) -> BOOL {
            wchar_t title[64] = {};
            GetWindowTextW(hwnd, title, 64);
            if (std::wstring(title) == kTitle)
                reinterpret_cast<std::vector<HWND>*>(out)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

void print_client(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    std::printf("{\"client\": [%ld, %ld]}\n", client.right, client.bottom);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is the handle value -4.
    if (auto set = user32_function<SetAwarenessFn>("SetProcessDpiAwarenessContext"))
        set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
    const std::wstring command = argc > 1 ? argv[1] : L"info";
    if (command == L"hold" && argc > 2) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, argv[2]);
        std::printf("held\n");
        std::fflush(stdout);
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, stdin)) {
        }
        CloseHandle(mutex);
        return 0;
    }
    const auto found = windows_titled();
    if (command == L"info") {
        std::printf("{\"count\": %zu", found.size());
        if (!found.empty()) {
            HWND hwnd = found.front();
            RECT client{}, outer{}, area{};
            GetClientRect(hwnd, &client);
            GetWindowRect(hwnd, &outer);
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
            std::printf(
                ", \"client\": [%ld, %ld], \"outer\": [%ld, %ld, %ld, %ld]"
                ", \"work_area\": [%ld, %ld, %ld, %ld], \"icon_metric\": %d"
                ", \"minimized\": %s, \"visible\": %s",
                client.right, client.bottom, outer.left, outer.top, outer.right, outer.bottom,
                area.left, area.top, area.right, area.bottom, GetSystemMetrics(SM_CXICON),
                IsIconic(hwnd) ? "true" : "false", IsWindowVisible(hwnd) ? "true" : "false");
        }
        std::printf("}\n");
        return 0;
    }
    if (found.empty()) {
        std::fprintf(stderr, "no window\n");
        return 2;
    }
    HWND hwnd = found.front();
    if (command == L"shrink") {
        SetWindowPos(hwnd, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        print_client(hwnd);
        return 0;
    }
    if (command == L"minimize") {
        ShowWindow(hwnd, SW_MINIMIZE);
        for (int i = 0; i < 200 && !IsIconic(hwnd); ++i)
            Sleep(25);
        return IsIconic(hwnd) ? 0 : 1;
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
