/*
 * Starts a service process through a double fork, so the service ends up in its own session and is
 * never the caller's child, with standard input from /dev/null and its output appended to a log.
 * Two close-on-exec pipes join the pieces. The connect pipe's write end is the one descriptor the
 * service keeps, and its number is passed in the environment. The report pipe carries the
 * grandchild's pid and, only when execve fails, that errno. The parent reaps the middle child and
 * reads the report pipe to EOF to tell a started service from a failed exec.
 */
#include "platform/linux/standin_spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/linux/standin_service_manager.h"

extern char** environ;

namespace ks::platform::standin {

namespace {

using posix::UniqueFd;

Error errno_error(int err) {
    return os_error(windows_code_for_errno(err));
}

// A pipe whose two ends close themselves on every way out.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends are close-on-exec, so no program started from this process inherits them; the child
// clears the flag by hand on the one end the service keeps.
Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno_error(errno);
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Loops over short reads and EINTR, and returns false on EOF or an error before `size` bytes
// arrive; EOF right after the pid is how the parent learns that exec succeeded.
bool read_full(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives up silently on an error or a zero-byte write, since a forked child has no other channel to
// report it on.
void write_full(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

Result<SpawnedService> spawn_service_process(const std::vector<std::string>& argv_text,
                                             const std::string& service_name,
                                             const std::filesystem::path& log) {
    // An empty argument list or program path fails with 2, like a missing file.
    if (argv_text.empty() || argv_text.front().empty()) return os_error(2);

    KS_TRY_ASSIGN(Pipe connect, make_pipe());
    KS_TRY_ASSIGN(Pipe report, make_pipe());  // the grandchild's pid, then exec's errno if it fails

    // Everything the children need is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> env_text;
    // Inherited values of the two variables are dropped, so the ones appended below are the only
    // ones the service sees.
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with(std::string(kServiceNameVariable) + "=") ||
            entry.starts_with(std::string(kConnectFdVariable) + "=")) {
            continue;
        }
        env_text.emplace_back(entry);
    }
    env_text.push_back(std::string(kServiceNameVariable) + "=" + service_name);
    // The number stays valid in the service because a descriptor keeps its number across fork and
    // exec once FD_CLOEXEC is cleared.
    env_text.push_back(std::string(kConnectFdVariable) + "=" + std::to_string(connect.write.get()));
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv_text;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log_path = log.string();

    pid_t child = ::fork();
    if (child < 0) return errno_error(errno);
    if (child == 0) {
        // Only async-signal-safe calls until exec or _exit, which skips every destructor.
        ::setsid();
        // The middle child exits right after this fork, so the grandchild is orphaned rather than
        // left as the caller's child; the setsid before it leaves the service with no controlling
        // terminal.
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            // A failed fork is reported as -1, which the parent rejects through its pid > 0 test.
            write_full(report.write.get(), &grandchild, sizeof grandchild);
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // When the log cannot be opened, the output is discarded rather than failing the start.
        if (out < 0) out = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::fcntl(connect.write.get(), F_SETFD, 0);  // the only descriptor the service inherits
        ::chdir("/");
        ::execve(argv[0], argv.data(), envp.data());
        int err = errno;
        // After a successful execve the close-on-exec report pipe closes, so the parent reads EOF
        // here instead of an errno.
        write_full(report.write.get(), &err, sizeof err);
        ::_exit(127);
    }

    // The children's ends are closed here, so the reads below end when the children are gone.
    connect.write.reset();
    report.write.reset();
    int status = 0;
    // Reaps the middle child, which exits as soon as it has written the pid, so this wait is short
    // and leaves no zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = 0;
    int exec_error = 0;
    // Example: pid 4242 then EOF means started; pid 4242 followed by an errno gives that errno's
    // Windows code; no pid at all gives 31.
    bool have_pid = read_full(report.read.get(), &pid, sizeof pid) && pid > 0;
    bool exec_failed = have_pid && read_full(report.read.get(), &exec_error, sizeof exec_error);
    if (!have_pid || exec_failed) {
        return os_error(exec_failed ? windows_code_for_errno(exec_error) : 31);
    }
    return SpawnedService{pid, std::move(connect.read)};
}

}  // namespace ks::platform::standin
