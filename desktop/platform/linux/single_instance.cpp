// The single instance on Linux: an flock on a lock file (released by the kernel when the
// process ends) and a Unix stream socket created owner-only in the user's runtime folder.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ksd::platform {
namespace {

ks::Error os_error(const std::string& what) {
    const int code = errno;
    return ks::fail(what + ": " + std::strerror(code), code);
}

ks::Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto text = path.string();
    if (text.size() >= sizeof addr.sun_path)
        return ks::fail("ruta de socket demasiado larga: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// Waits until `fd` is ready for `events` or `deadline` passes; false on time-out or error.
bool wait_ready(int fd, short events, Deadline deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & events);
    }
}

}  // namespace

HandoverConnection::~HandoverConnection() {
    if (handle_ >= 0) ::close(handle_);
}

HandoverConnection::HandoverConnection(HandoverConnection&& other) noexcept
    : handle_(other.handle_) {
    other.handle_ = -1;
}

bool HandoverConnection::send_all(std::span<const std::uint8_t> bytes, Deadline deadline) {
    while (!bytes.empty()) {
        if (!wait_ready(handle_, POLLOUT, deadline)) return false;
        const auto n = ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool HandoverConnection::receive_all(std::span<std::uint8_t> bytes, Deadline deadline) {
    while (!bytes.empty()) {
        if (!wait_ready(handle_, POLLIN, deadline)) return false;
        const auto n = ::recv(handle_, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

InstanceEndpoint::InstanceEndpoint(std::filesystem::path lock_path,
                                   std::filesystem::path endpoint_path)
    : lock_path_(std::move(lock_path)), endpoint_path_(std::move(endpoint_path)) {}

InstanceEndpoint::~InstanceEndpoint() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

ks::Result<bool> InstanceEndpoint::acquire() {
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return os_error("no se pudo abrir " + lock_path_.string());
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(lock_fd_);
            lock_fd_ = -1;
            return false;
        }
        return os_error("no se pudo bloquear " + lock_path_.string());
    }
    // We own the lock: any socket file left is from a crashed instance.
    ::unlink(endpoint_path_.c_str());
    auto addr = address_of(endpoint_path_);
    if (!addr) return std::move(addr).error();
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return os_error("no se pudo crear el socket de traspaso");
    const auto old_mask = ::umask(077);
    const int bound =
        ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un));
    ::umask(old_mask);
    if (bound != 0) return os_error("no se pudo abrir " + endpoint_path_.string());
    if (::listen(listen_fd_, 8) != 0)
        return os_error("no se pudo escuchar en " + endpoint_path_.string());
    return true;
}

ks::Result<HandoverConnection> InstanceEndpoint::accept() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return os_error("no se pudo aceptar el traspaso");
    HandoverConnection connection(fd);
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid())
        return ks::fail("traspaso rechazado: el proceso es de otro usuario");
    return connection;
}

std::optional<HandoverConnection> connect_to_instance(const std::filesystem::path& endpoint_path,
                                                      int wait_ms) {
    auto addr = address_of(endpoint_path);
    if (!addr) return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    HandoverConnection connection(fd);
    // A full queue answers EAGAIN at once instead of blocking until a place frees up.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) == 0)
        return connection;
    if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
    int error = 0;
    socklen_t len = sizeof error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    if (wait_ready(fd, POLLOUT, deadline) &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
        return connection;
    return std::nullopt;
}

}  // namespace ksd::platform
