#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/system_error.h"

namespace ks::platform {

namespace {

int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte to the reader thread.
void on_sigint(int) {
    int saved = errno;
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

Result<void> set_console_ctrl_handler(std::function<bool(ConsoleEvent)> handler) {
    if (g_pipe[0] >= 0) return native_error(EBUSY);
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return native_error(errno);
    // Windows runs the handler on a thread of the system's: so does the stand-in.
    std::thread([handler = std::move(handler), fd = g_pipe[0]] {
        char byte;
        for (;;) {
            ssize_t n = ::read(fd, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            if (!handler(ConsoleEvent::ctrl_c)) {
                // The default handler ends the process, as on Windows.
                ::signal(SIGINT, SIG_DFL);
                ::raise(SIGINT);
            }
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &sa, nullptr) != 0) return native_error(errno);
    return {};
}

}  // namespace ks::platform
