#include "platform/linux/standin_root.h"

#include <cstdlib>
#include <system_error>

#include "platform/files.h"
#include "platform/service_manager.h"
#include "platform/system_error.h"
#include "platform/win_errors.h"

namespace ks::platform::standin {

namespace fs = std::filesystem;

fs::path root() {
    const char* env = std::getenv("KS_STANDIN_ROOT");
    // An unset or empty KS_STANDIN_ROOT falls back to kDefaultRoot.
    if (env != nullptr && *env != '\0') return fs::path(env);
    return fs::path(kDefaultRoot);
}

std::uint32_t windows_code_for_errno(int err) {
    // Maps common errno values to Windows codes. Any errno not listed becomes the general failure
    // code, and 0 stays 0.
    switch (err) {
        case 0:
            return 0;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kErrorAccessDenied;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return 3;  // ERROR_PATH_NOT_FOUND
        case ENOSPC:
            return 112;  // ERROR_DISK_FULL
        case ENOEXEC:
            return 193;  // ERROR_BAD_EXE_FORMAT
        case ENOMEM:
            return 8;  // ERROR_NOT_ENOUGH_MEMORY
        case ENAMETOOLONG:
            return kErrorInvalidName;
        case EINVAL:
            return kErrorInvalidParameter;
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

Result<std::string> read_machine_file(const fs::path& path) {
    auto read = platform::read_file(path);
    // Through the ENOENT mapping, a missing file comes back as kErrorFileNotFound, which the
    // loaders treat as an empty document.
    if (!read) return windows_error(windows_code_for_errno(read.error().os_code()));
    return read;
}

Result<void> replace_machine_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    // Parent directories are created first so that a fresh root works; the text then replaces the
    // file in one step with mode 0644.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return windows_error(windows_code_for_errno(ec.value()));
    auto replaced = posix::replace_atomically(path, text, 0644);
    if (!replaced) return windows_error(windows_code_for_errno(replaced.error().os_code()));
    return {};
}

Result<posix::UniqueFd> hold_lock(const fs::path& lock_path) {
    std::error_code ec;
    // A failure to create the directory is not checked here and shows up as the lock's own
    // failure. Callers keep the returned descriptor in scope for as long as they need the lock.
    fs::create_directories(lock_path.parent_path(), ec);
    auto fd = posix::lock_exclusive(lock_path, 0644);
    if (!fd) return windows_error(windows_code_for_errno(fd.error().os_code()));
    return fd;
}

}  // namespace ks::platform::standin
