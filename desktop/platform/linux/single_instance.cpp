// The single instance on Linux: an flock on a lock file (released by the kernel when the
// process ends) and a Unix stream socket created owner-only in the user's runtime folder. The
// socket is watched by GLib's default main context, which the shell's GTK loop runs.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/paths.h"

namespace ksd::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A well-behaved launch sends at once; a stalled peer must not freeze the window for long.
constexpr auto kReadLimit = std::chrono::milliseconds(2000);

ks::Error os_error(const std::string& what) {
    const int code = errno;
    return ks::fail(what + ": " + std::strerror(code), code);
}

std::filesystem::path lock_path(const std::filesystem::path& dir, std::string_view identifier) {
    return dir / (std::string(identifier) + ".lock");
}

std::filesystem::path socket_path(const std::filesystem::path& dir, std::string_view identifier) {
    return dir / (std::string(identifier) + ".sock");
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & events);
    }
}

// One connection, closed with the object.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return fd_; }

    // False when the peer is gone or the deadline passes first.
    bool send_all(std::span<const std::uint8_t> bytes, Deadline deadline) {
        while (!bytes.empty()) {
            if (!wait_ready(fd_, POLLOUT, deadline)) return false;
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool receive_all(std::span<std::uint8_t> bytes, Deadline deadline) {
        while (!bytes.empty()) {
            if (!wait_ready(fd_, POLLIN, deadline)) return false;
            const auto n = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int fd_;
};

// Reads one framed record from an accepted connection and acknowledges it.
ks::Result<Handover> read_record(Connection& connection) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(connection.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
        peer.uid != ::getuid())
        return ks::fail("traspaso rechazado: el proceso es de otro usuario");
    const auto deadline = Clock::now() + kReadLimit;
    std::uint8_t prefix[4];
    if (!connection.receive_all(prefix, deadline)) return ks::fail("traspaso incompleto");
    auto size = handover_length(std::span<const std::uint8_t, 4>(prefix, 4));
    if (!size) return std::move(size).error();
    std::vector<std::uint8_t> payload(size.value());
    if (!connection.receive_all(payload, deadline)) return ks::fail("traspaso incompleto");
    auto record = decode_handover(payload);
    if (record) {
        const std::uint8_t ack = 1;
        connection.send_all(std::span(&ack, 1), Clock::now() + kReadLimit);
    }
    return record;
}

}  // namespace

struct InstanceEndpoint::State {
    std::filesystem::path endpoint_path;
    int lock_fd = -1;
    int listen_fd = -1;
    guint source = 0;
    RecordCallback on_record;

    ~State() {
        if (source != 0) g_source_remove(source);
        if (listen_fd >= 0) {
            ::close(listen_fd);
            ::unlink(endpoint_path.c_str());
        }
        if (lock_fd >= 0) ::close(lock_fd);
    }

    // The socket is readable: one launch is waiting (or the queue was emptied meanwhile).
    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* state = static_cast<State*>(data);
        const int fd = ::accept4(state->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return G_SOURCE_CONTINUE;
        Connection connection(fd);
        auto record = read_record(connection);
        if (!record) return G_SOURCE_CONTINUE;
        state->on_record(std::move(record).value());
        return G_SOURCE_CONTINUE;
    }
};

InstanceEndpoint::InstanceEndpoint(std::string_view identifier)
    : identifier_(identifier), state_(std::make_unique<State>()) {}

InstanceEndpoint::~InstanceEndpoint() = default;

ks::Result<bool> InstanceEndpoint::acquire() {
    auto dir = user_runtime_dir();
    if (!dir) return std::move(dir).error();
    const auto lock = lock_path(dir.value(), identifier_);
    state_->lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (state_->lock_fd < 0) return os_error("no se pudo abrir " + lock.string());
    if (::flock(state_->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        auto error = os_error("no se pudo bloquear " + lock.string());
        ::close(state_->lock_fd);
        state_->lock_fd = -1;
        if (taken) return false;
        return error;
    }
    state_->endpoint_path = socket_path(dir.value(), identifier_);
    return true;
}

ks::Result<void> InstanceEndpoint::listen(RecordCallback on_record) {
    if (state_->lock_fd < 0) return ks::fail("la instancia no tiene el bloqueo");
    const auto& path = state_->endpoint_path;
    // We own the lock: any socket file left is from a crashed instance.
    ::unlink(path.c_str());
    auto addr = address_of(path);
    if (!addr) return std::move(addr).error();
    state_->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (state_->listen_fd < 0) return os_error("no se pudo crear el socket de traspaso");
    const auto old_mask = ::umask(077);
    const int bound = ::bind(state_->listen_fd, reinterpret_cast<const sockaddr*>(&addr.value()),
                             sizeof(sockaddr_un));
    ::umask(old_mask);
    if (bound != 0) return os_error("no se pudo abrir " + path.string());
    if (::listen(state_->listen_fd, 8) != 0)
        return os_error("no se pudo escuchar en " + path.string());
    state_->on_record = std::move(on_record);
    state_->source = g_unix_fd_add(state_->listen_fd, G_IO_IN, State::on_readable, state_.get());
    return {};
}

HandOverOutcome hand_over_to_instance(std::string_view identifier, const Handover& record,
                                      std::chrono::milliseconds look,
                                      std::chrono::milliseconds wait) {
    auto dir = user_runtime_dir();
    if (!dir) return HandOverOutcome::no_endpoint;
    auto addr = address_of(socket_path(dir.value(), identifier));
    if (!addr) return HandOverOutcome::no_endpoint;
    Connection connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection.fd() < 0) return HandOverOutcome::no_endpoint;
    // A full queue (a hung first instance) answers EAGAIN at once instead of blocking until a
    // place frees up; it counts as not found for this look.
    if (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&addr.value()),
                  sizeof(sockaddr_un)) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return HandOverOutcome::no_endpoint;
        int error = 0;
        socklen_t len = sizeof error;
        if (!wait_ready(connection.fd(), POLLOUT, Clock::now() + look) ||
            ::getsockopt(connection.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return HandOverOutcome::no_endpoint;
    }
    // Sending and waiting for the acknowledgement share one deadline.
    const auto deadline = Clock::now() + wait;
    std::uint8_t ack = 0;
    if (!connection.send_all(encode_handover(record), deadline) ||
        !connection.receive_all(std::span(&ack, 1), deadline))
        return HandOverOutcome::not_taken;
    return HandOverOutcome::delivered;
}

bool run_ui_events_until(const std::function<bool()>& done, Deadline deadline) {
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return done();
        // A timer wakes the blocking iteration at the deadline when nothing else arrives.
        GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
        g_source_set_callback(
            timer, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(timer, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    return true;
}

}  // namespace ksd::platform
