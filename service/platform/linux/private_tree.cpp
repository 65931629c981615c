// Taking back a data folder that someone else made or widened. Every step works on descriptors
// opened without following links (O_NOFOLLOW, and *at calls relative to the folder's own
// descriptor), so a link planted inside, or swapped in while the walk runs, is never followed:
// it is removed instead.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/linux/posix_files.h"

namespace ks::platform {
namespace {

using posix::last_error;
using posix::UniqueFd;

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;
// Deep enough for the data folder ("listas" is one level down). A deeper tree was not made by
// this service and is left unwalked: inside a private folder nobody else reaches it anyway.
constexpr int kMaxDepth = 8;

Result<void> take(int fd, const struct stat& st, mode_t mode) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(fd, ::geteuid(), ::getegid()) != 0)
        return last_error();
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return last_error();
    return {};
}

// Removes one name from a folder; a name already gone is not an error.
Result<void> remove_entry(int dir_fd, const char* name) {
    if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return last_error();
    return {};
}

// Narrows the open folder `fd` and walks what it holds.
Result<void> take_folder(int fd, int depth) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error();
    KS_TRY(take(fd, st, kPrivateDir));

    // Read the names first, then act on them: removing entries while reading a directory
    // stream may skip some.
    std::vector<std::string> names;
    {
        UniqueFd listing(::dup(fd));
        if (!listing) return last_error();
        DIR* dir = ::fdopendir(listing.get());
        if (dir == nullptr) return last_error();
        listing.release();  // owned by the stream now
        ::rewinddir(dir);
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        const int read_error = errno;
        ::closedir(dir);
        if (read_error != 0) return os_error(read_error);
    }

    for (const std::string& name : names) {
        struct stat entry {};
        if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return last_error();
        }
        if (S_ISDIR(entry.st_mode)) {
            if (depth >= kMaxDepth) continue;
            UniqueFd child(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                // Swapped for a link or a file since the stat: look again next time round.
                if (errno == ELOOP || errno == ENOTDIR) {
                    KS_TRY(remove_entry(fd, name.c_str()));
                    continue;
                }
                return last_error();
            }
            KS_TRY(take_folder(child.get(), depth + 1));
            continue;
        }
        if (S_ISREG(entry.st_mode) && entry.st_nlink == 1) {
            // O_NONBLOCK: if a FIFO was swapped in since the stat, the open must not wait for a
            // writer; the fstat below then tells it apart.
            UniqueFd file(::openat(fd, name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat opened {};
            if (file && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
                opened.st_nlink == 1) {
                KS_TRY(take(file.get(), opened, kPrivateFile));
                continue;
            }
            if (!file && errno == ENOENT) continue;
        }
        // A link, a second name of a file elsewhere, a device, a FIFO or a socket.
        KS_TRY(remove_entry(fd, name.c_str()));
    }
    return {};
}

}  // namespace

Result<void> make_private_tree(const std::filesystem::path& dir) {
    // An empty name is the current folder, which is not this service's to take.
    if (dir.empty()) return {};
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        const int open_error = errno;
        if (open_error == ELOOP || open_error == ENOTDIR) {
            // The folder's own name is a symbolic link: remove the link, never what it names.
            // A plain file in its place is not ours to remove.
            struct stat st {};
            if (::lstat(dir.c_str(), &st) != 0) return last_error();
            if (!S_ISLNK(st.st_mode)) return os_error(ENOTDIR);
            if (::unlink(dir.c_str()) != 0 && errno != ENOENT) return last_error();
        } else if (open_error != ENOENT) {
            return os_error(open_error);
        }
        // Missing parents are made owner-only too; existing ones are left as they are.
        KS_TRY(create_private_dirs(dir));
        folder = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return last_error();
    }
    return take_folder(folder.get(), 0);
}

}  // namespace ks::platform
