/*
 * Backs the header's descriptor and file helpers with POSIX calls; each failure is reported as an
 * error built from the current errno.
 */
#include "platform/linux/posix_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace ks::platform::posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        // The old descriptor is closed first, so assignment leaks none; the source is left at -1.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<void> UniqueFd::close() {
    if (fd_ < 0) return {};
    // fd_ is cleared before close runs, so a failed close is never retried by the destructor.
    if (::close(std::exchange(fd_, -1)) != 0) return last_error();
    return {};
}

Error last_error() {
    return os_error(errno);
}

Result<void> write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A partial write resumes at the first unwritten byte: 30 of 100 written leaves 70.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<UniqueFd> lock_exclusive(const std::filesystem::path& path, mode_t mode) {
    // Opened as itself: a link at the name would otherwise make O_CREAT create, or open, a file
    // wherever it points.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
    // Without write permission, or on a read-only file system, the existing lock file is opened
    // read-only instead.
    if (!fd && (errno == EACCES || errno == EROFS))
        fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error();
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return last_error();
    return fd;
}

Result<void> replace_atomically(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode) {
    std::filesystem::path temp = path;
    // The process id in the name keeps two processes replacing one path from writing the same
    // temporary file.
    temp += ".tmp." + std::to_string(::getpid());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return last_error();
    Result<void> done = write_all(fd.get(), bytes);
    if (done && ::fsync(fd.get()) != 0) done = last_error();
    if (done) done = fd.close();
    if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = last_error();
    if (!done) ::unlink(temp.c_str());
    return done;
}

}  // namespace ks::platform::posix
