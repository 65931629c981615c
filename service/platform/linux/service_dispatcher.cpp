// The stand-in service dispatcher: the service process's side of the service manager.
//
// Like StartServiceCtrlDispatcherW it works only in a process that the manager started (the
// manager hands the process a connection descriptor; anyone else gets error 1063), runs the
// service main function on a thread of its own, and delivers every control to the registered
// handler on the calling (main) thread. Controls arrive on a local socket in the service's
// records folder: a request is the control code, the answer the handler's result code, each a
// 32-bit number in host order.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/standin_service_manager.h"
#include "platform/linux/standin_service_store.h"
#include "platform/linux/standin_spawn.h"
#include "platform/service_manager.h"

namespace ks::platform {

namespace {

using namespace standin;
using posix::UniqueFd;

constexpr std::uint64_t kStatusHandleId = 1;

Error errno_error(int err) {
    return os_error(windows_code_for_errno(err));
}

bool read_u32(int fd, std::uint32_t& value) {
    auto* bytes = reinterpret_cast<char*>(&value);
    std::size_t done = 0;
    while (done < sizeof value) {
        ssize_t n = ::read(fd, bytes + done, sizeof value - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_u32(int fd, std::uint32_t value) {
    return ::send(fd, &value, sizeof value, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof value);
}

Result<sockaddr_un> socket_address(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (service_folder(name) / "control.sock").string();
    if (path.size() >= sizeof address.sun_path) return os_error(kErrorInvalidName);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The connection descriptor and service name the manager hands a process it starts.
struct ManagerConnection {
    UniqueFd connect;
    std::string name;
};

// Takes the manager's connection out of the environment, so no child process inherits it.
Result<ManagerConnection> take_manager_connection() {
    const char* fd_text = std::getenv(kConnectFdVariable);
    const char* name_text = std::getenv(kServiceNameVariable);
    if (!fd_text || !name_text) return os_error(kErrorFailedServiceControllerConnect);
    char* end = nullptr;
    long fd = std::strtol(fd_text, &end, 10);
    if (*end != '\0' || fd < 3 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) {
        return os_error(kErrorFailedServiceControllerConnect);
    }
    ManagerConnection connection{UniqueFd(static_cast<int>(fd)), name_text};
    ::unsetenv(kConnectFdVariable);
    ::unsetenv(kServiceNameVariable);
    ::fcntl(connection.connect.get(), F_SETFD, FD_CLOEXEC);
    return connection;
}

class StandinDispatcher final : public ServiceDispatcher {
  public:
    Result<void> start_service_ctrl_dispatcher(const std::string& service_name,
                                               ServiceMainFunction service_main) override {
        (void)service_name;  // an own-process service: the manager's name is the one that counts
        if (service_main == nullptr) return os_error(kErrorFailedServiceControllerConnect);
        KS_TRY_ASSIGN(auto connection, take_manager_connection());
        {
            std::lock_guard guard(mutex_);
            if (running_) return os_error(kErrorServiceAlreadyRunning);
            running_ = true;
            name_ = connection.name;
        }
        auto served = serve(std::move(connection), service_main);
        std::lock_guard guard(mutex_);
        if (!served) {
            running_ = false;
            return served;
        }
        handler_ = nullptr;
        context_ = nullptr;
        return {};
    }

    Result<StatusHandle> register_service_ctrl_handler_ex(const std::string& service_name,
                                                          HandlerFunction handler,
                                                          void* context) override {
        std::lock_guard guard(mutex_);
        // As with the dispatcher table, an own-process service's name is not checked: the
        // process runs exactly the service the manager started it for.
        (void)service_name;
        if (!running_) return os_error(kErrorFailedServiceControllerConnect);
        if (handler == nullptr) return os_error(kErrorInvalidParameter);
        handler_ = handler;
        context_ = context;
        stopped_ = false;
        return StatusHandle{kStatusHandleId};
    }

    Result<void> set_service_status(StatusHandle handle, const ServiceStatus& status) override {
        std::lock_guard guard(mutex_);
        if (!running_ || handle.id != kStatusHandleId || handler_ == nullptr) {
            return os_error(kErrorInvalidHandle);
        }
        if (status.current_state < kServiceStopped || status.current_state > 7) {
            return os_error(kErrorInvalidParameter);
        }
        ServiceStatus recorded = status;
        recorded.process_id = static_cast<std::uint32_t>(::getpid());
        {
            KS_TRY_ASSIGN(auto lock, lock_database());
            KS_TRY(write_status(name_, recorded));
        }
        // Once stopped, the handler's context may be gone: no control reaches it any more.
        if (status.current_state == kServiceStopped) stopped_ = true;
        return {};
    }

  private:
    // Opens the control socket, tells the manager the service has connected, then runs the
    // service main function on a thread of its own and delivers controls on this one until it
    // returns. A failure before the announcement leaves the manager waiting on its end, which
    // closes with this process's copy.
    Result<void> serve(ManagerConnection connection, ServiceMainFunction service_main) {
        KS_TRY_ASSIGN(auto address, socket_address(connection.name));
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener) return errno_error(errno);
        ::unlink(address.sun_path);
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0 ||
            ::listen(listener.get(), 16) != 0) {
            return errno_error(errno);
        }
        UniqueFd done(::eventfd(0, EFD_CLOEXEC));
        if (!done) return errno_error(errno);

        // Connected: the manager's StartService returns now.
        char byte = 1;
        (void)!::write(connection.connect.get(), &byte, 1);
        connection.connect.reset();

        std::thread service_thread([service_main, name = connection.name, done = done.get()] {
            service_main({name});
            std::uint64_t one = 1;
            (void)!::write(done, &one, sizeof one);
        });

        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
        while (true) {
            int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            if (fds[0].revents & POLLIN) serve_one(listener.get());
        }

        service_thread.join();
        ::unlink(address.sun_path);
        return {};
    }

    // One control: read the code, call the handler on this (the dispatcher's) thread, answer.
    void serve_one(int listener) {
        UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) return;
        timeval limit{5, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::uint32_t control = 0;
        if (read_u32(client.get(), control)) {
            std::uint32_t result = kErrorServiceCannotAcceptCtrl;
            {
                std::lock_guard guard(mutex_);
                if (stopped_) {
                    result = kErrorServiceNotActive;
                } else if (handler_ != nullptr) {
                    result = handler_(control, 0, nullptr, context_);
                }
            }
            write_u32(client.get(), result);
        }
    }

    std::recursive_mutex mutex_;
    bool running_ = false;
    bool stopped_ = false;
    std::string name_;
    HandlerFunction handler_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace

ServiceDispatcher& service_dispatcher() {
    static StandinDispatcher dispatcher;
    return dispatcher;
}

namespace standin {

Result<std::uint32_t> deliver_control(const std::string& name, std::uint32_t control) {
    KS_TRY(check_service_name(name));
    KS_TRY_ASSIGN(auto address, socket_address(name));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return errno_error(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return os_error(kErrorServiceNotActive);
    }
    // A handler that hangs is what Windows reports as a control the service did not answer.
    timeval limit{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::uint32_t result = 0;
    const bool answered = write_u32(fd.get(), control) && read_u32(fd.get(), result);
    if (!answered) return os_error(kErrorServiceRequestTimeout);
    return result;
}

}  // namespace standin

}  // namespace ks::platform
