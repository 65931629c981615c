/*
 * Routes the system's console control events to a single handler, installed once per process. The
 * handler is stored before on_console_event is registered, so the callback never sees it empty.
 */
#include "platform/console.h"

#include <windows.h>

#include <atomic>

#include "platform/system_error.h"

namespace ks::platform {

namespace {

std::function<bool(ConsoleEvent)> g_handler;
std::atomic<bool> g_installed{false};

// The system calls this on a thread of its own for each console event.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            // TRUE tells the system the event was handled; FALSE passes it on to the next handler
            // in the chain.
            return g_handler(ConsoleEvent::ctrl_c) ? TRUE : FALSE;
        case CTRL_BREAK_EVENT:
            return g_handler(ConsoleEvent::ctrl_break) ? TRUE : FALSE;
        case CTRL_CLOSE_EVENT:
            return g_handler(ConsoleEvent::close) ? TRUE : FALSE;
        case CTRL_LOGOFF_EVENT:
            return g_handler(ConsoleEvent::logoff) ? TRUE : FALSE;
        case CTRL_SHUTDOWN_EVENT:
            return g_handler(ConsoleEvent::shutdown) ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

Result<void> set_console_ctrl_handler(std::function<bool(ConsoleEvent)> handler) {
    // The exchange checks and marks in one step, so two concurrent calls cannot both install. The
    // flag stays set even when registration fails, so a later call is refused.
    if (g_installed.exchange(true)) return windows_error(ERROR_ALREADY_EXISTS);
    g_handler = std::move(handler);
    if (::SetConsoleCtrlHandler(on_console_event, TRUE) == 0)
        return windows_error(::GetLastError());
    return {};
}

}  // namespace ks::platform
