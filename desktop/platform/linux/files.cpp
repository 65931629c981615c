// Owner-only folders and atomic writes on Linux: file modes, mkstemp, fsync and rename.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ksd::platform {
namespace {

ks::Error os_error(const std::string& what) {
    // errno is read first, because building the message could change it.
    const int code = errno;
    return ks::fail(what + ": " + std::strerror(code), code);
}

mode_t mode_of(FileAccess access) {
    switch (access) {
        case FileAccess::owner_only:
            return 0600;
        case FileAccess::readable_by_all:
            return 0644;
        // 0700 lets the user read and run the downloaded installer; a value outside the enum falls
        // back to owner-only 0600.
        case FileAccess::installer:
            return 0700;
    }
    return 0600;
}

}  // namespace

ks::Result<void> ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ks::fail("no se pudo crear la carpeta " + dir.string() + ": " + ec.message());
    // The mode is set even when the folder already existed, so an older, wider folder is narrowed
    // too.
    if (::chmod(dir.c_str(), 0700) != 0)
        return os_error("no se pudo proteger la carpeta " + dir.string());
    return {};
}

// Both kinds of folder are the user's alone here: root, who runs what asks for more rights,
// enters any folder.
ks::Result<std::filesystem::path> make_private_temp_dir(const std::filesystem::path& parent,
                                                        std::string_view prefix, FolderAccess) {
    // mkdtemp replaces the six X's with a unique suffix and creates the folder with mode 0700.
    std::string dir = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(dir.data()))
        return os_error("no se pudo crear una carpeta en " + parent.string());
    return std::filesystem::path(dir);
}

ks::Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const char> data,
                                   FileAccess access) {
    // The temporary file sits beside `path`, so the rename stays within one file system and
    // replaces the target in one step.
    std::string tmp = path.string() + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return os_error("no se pudo escribir " + path.string());
    // The mode is set before any byte is written.
    bool ok = ::fchmod(fd, mode_of(access)) == 0;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const auto n = ::write(fd, data.data() + done, data.size() - done);
        // A write interrupted by a signal is retried; a zero-byte write counts as failure, so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close is evaluated first, so the descriptor is released even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // The error is taken before unlink, which could change errno.
        auto error = os_error("no se pudo escribir " + path.string());
        ::unlink(tmp.c_str());
        return error;
    }
    return {};
}

}  // namespace ksd::platform
