#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/posix_files.h"
#include "platform/system_error.h"

namespace ks::platform {
namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;

using posix::last_error;
using posix::UniqueFd;
using posix::write_all;

}  // namespace

DataDirDefaults data_dir_defaults() {
    return DataDirDefaults{"", "/var/lib", '/'};
}

std::optional<std::string> environment_variable(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

Error os_error(int code) {
    return native_error(code);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Result<std::string> read_file(const std::filesystem::path& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) return last_error();
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    std::string out;
    out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) out.resize(out.size() + 64 * 1024);  // the file may have grown
        const ssize_t n = ::read(f.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

Result<std::int64_t> modified_file_time(const std::filesystem::path& path) {
    // Seconds from 1601-01-01 to 1970-01-01, in file-time units.
    constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100 +
           kUnixEpochAsFileTime;
}

Result<void> create_private_dirs(const std::filesystem::path& dir_in) {
    if (dir_in.empty()) return {};
    std::filesystem::path dir = dir_in;
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();  // "a/b/" is "a/b"

    // Missing parents are made owner-only; existing ones are not this program's to change.
    std::vector<std::filesystem::path> missing;
    for (auto p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kPrivateDir) != 0 && errno != EEXIST) return last_error();
    }

    // The folder asked for, new or not, is opened as itself and narrowed like a new one: a link
    // in its place is refused, never followed.
    UniqueFd f(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!f) {
        const int open_error = errno;
        struct stat st {};
        if ((open_error == ELOOP || open_error == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0 &&
            S_ISLNK(st.st_mode))
            return fail("hay un enlace en el lugar de la carpeta");
        return os_error(open_error);
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return last_error();
    if ((st.st_mode & 07777) != kPrivateDir && ::fchmod(f.get(), kPrivateDir) != 0)
        return last_error();
    return {};
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd f(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
    if (!f) return last_error();
    // A file left from before keeps its old mode through O_TRUNC: narrow it as well.
    if (::fchmod(f.get(), kPrivateFile) != 0) return last_error();
    KS_TRY(write_all(f.get(), bytes));
    return f.close();
}

Result<void> append_private_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd f(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
    if (!f) return last_error();
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return last_error();
    if ((st.st_mode & 07777) != kPrivateFile && ::fchmod(f.get(), kPrivateFile) != 0)
        return last_error();
    // One write call: O_APPEND places it at the end as a whole; a short write is finished by
    // write_all and can only happen on a full disk or a signal.
    KS_TRY(write_all(f.get(), bytes));
    return f.close();
}

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the flock
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
    KS_TRY_ASSIGN(auto fd, posix::lock_exclusive(path, kPrivateFile));
    return FileLock(fd.release());
}

}  // namespace ks::platform
