#include "facilities/single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ksd {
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

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & events);
    }
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!wait_ready(fd, POLLOUT, deadline)) return false;
        const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!wait_ready(fd, POLLIN, deadline)) return false;
        const auto n = ::recv(fd, data, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One look for the endpoint, never blocking: a connected socket, or -1 when there is no
// endpoint or its queue of pending connections is full (a hung first instance).
int connect_once(const sockaddr_un& addr, int pause_ms) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (errno == EINPROGRESS || errno == EINTR) {
        int error = 0;
        socklen_t len = sizeof error;
        if (wait_ready(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(pause_ms)) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path runtime_dir, std::string_view identifier)
    : lock_path_(runtime_dir / (std::string(identifier) + ".lock")),
      socket_path_(runtime_dir / (std::string(identifier) + ".sock")) {}

SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

ks::Result<std::filesystem::path> SingleInstance::default_runtime_dir() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/')
        return std::filesystem::path(xdg);
    const auto dir =
        std::filesystem::temp_directory_path() / ("korin-selden-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error("no se pudo crear " + dir.string());
    struct stat st {};
    // Someone else's folder under /tmp must not become our hand-over point.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077))
        return ks::fail("la carpeta " + dir.string() + " no es privada del usuario");
    return dir;
}

ks::Result<bool> SingleInstance::acquire() {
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
    ::unlink(socket_path_.c_str());
    auto addr = address_of(socket_path_);
    if (!addr) return std::move(addr).error();
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return os_error("no se pudo crear el socket de traspaso");
    const auto old_mask = ::umask(077);
    const int bound =
        ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un));
    ::umask(old_mask);
    if (bound != 0) return os_error("no se pudo abrir " + socket_path_.string());
    if (::listen(listen_fd_, 8) != 0)
        return os_error("no se pudo escuchar en " + socket_path_.string());
    return true;
}

ks::Result<void> SingleInstance::hand_over(const Handover& record, int attempts, int pause_ms,
                                           int wait_ms) {
    auto addr = address_of(socket_path_);
    if (!addr) return std::move(addr).error();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const int fd = connect_once(addr.value(), pause_ms);
        if (fd < 0) continue;
        // Sending and waiting for the acknowledgement share one deadline.
        const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        const auto bytes = encode_handover(record);
        std::uint8_t ack = 0;
        const bool delivered =
            write_all(fd, bytes.data(), bytes.size(), deadline) && read_all(fd, &ack, 1, deadline);
        ::close(fd);
        if (!delivered) return ks::fail("la instancia en marcha no recibió el traspaso");
        return {};
    }
    return ks::fail("no se encontró la instancia en marcha");
}

ks::Result<Handover> SingleInstance::accept_one() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return os_error("no se pudo aceptar el traspaso");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid())
        return ks::fail("traspaso rechazado: el proceso es de otro usuario");
    std::uint8_t prefix[4];
    // A well-behaved launch sends at once; a stalled peer must not freeze the window for long.
    const auto deadline = Clock::now() + std::chrono::milliseconds(2000);
    if (!read_all(fd, prefix, 4, deadline)) return ks::fail("traspaso incompleto");
    auto size = handover_length(std::span<const std::uint8_t, 4>(prefix, 4));
    if (!size) return std::move(size).error();
    std::vector<std::uint8_t> payload(size.value());
    if (!read_all(fd, payload.data(), payload.size(), deadline))
        return ks::fail("traspaso incompleto");
    auto record = decode_handover(payload);
    if (record) {
        const std::uint8_t ack = 1;
        write_all(fd, &ack, 1, Clock::now() + std::chrono::milliseconds(2000));
    }
    return record;
}

}  // namespace ksd
