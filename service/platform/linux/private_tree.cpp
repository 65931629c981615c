// Taking back the entries of a data folder that someone else made or widened. Every step works
// on descriptors opened without following links (O_NOFOLLOW, and *at calls relative to the
// folder's own descriptor), so a link planted inside, or swapped in while the walk runs, is
// never followed: it is removed instead. A file's data is never removed: a second name is
// broken by a private copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/files.h"
#include "platform/linux/posix_files.h"

namespace ks::platform {
namespace {

using posix::last_error;
using posix::UniqueFd;
using posix::write_all;

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;
// Deep enough for the data folder ("listas" is one level down). A deeper tree was not made by
// this service and is left unwalked: inside a private folder nobody else reaches it anyway.
constexpr int kMaxDepth = 8;
// Tries at a free name for a copy before giving up (a name is taken only by a leftover).
constexpr int kCopyNameTries = 16;

// The walk's first failure; the walk goes on past each.
struct Failures {
    std::optional<Error> first;
    void add(const std::string& entry, Error error) {
        if (first) return;
        first = entry.empty() ? std::move(error) : std::move(error).context(lossy_utf8(entry));
    }
};

std::string child_of(const std::string& entry, const std::string& name) {
    return entry.empty() ? name : entry + "/" + name;
}

Result<void> take(int fd, const struct stat& st, mode_t mode) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
        ::fchown(fd, ::geteuid(), ::getegid()) != 0)
        return last_error();
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return last_error();
    return {};
}

// Removes one name from a folder; a name already gone is not an error.
Result<void> remove_entry(int dir_fd, const std::string& name) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    return {};
}

Result<void> copy_content(int from, int to) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return {};
        KS_TRY(write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
}

// Gives `name` a file of its own: the content of `source` (open on the file that `name` shares
// with another name) goes into a new private file beside it, created exclusively and flushed,
// which is then renamed onto `name`. The other name keeps the file as it was.
Result<void> break_second_name(int dir_fd, const std::string& name, int source) {
    std::string temp;
    UniqueFd copy;
    for (int attempt = 0; !copy; ++attempt) {
        temp = name + ".copia-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        copy =
            UniqueFd(::openat(dir_fd, temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
        if (!copy && (errno != EEXIST || attempt + 1 >= kCopyNameTries)) return last_error();
    }
    Result<void> done = copy_content(source, copy.get());
    // The process's umask may have narrowed the mode further; owner read and write are needed.
    if (done && ::fchmod(copy.get(), kPrivateFile) != 0) done = last_error();
    if (done && ::fsync(copy.get()) != 0) done = last_error();
    if (done) done = copy.close();
    if (done && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) done = last_error();
    if (!done) ::unlinkat(dir_fd, temp.c_str(), 0);
    return done;
}

// Takes an entry that is not a folder: a regular file narrowed (or, with a second name, given
// a copy of its own); a link, device, FIFO or socket removed, as it holds no data of ours.
Result<void> take_file(int dir_fd, const std::string& name, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        // O_NONBLOCK: if a FIFO was swapped in since the stat, the open must not wait for a
        // writer; the fstat below then tells it apart.
        UniqueFd file(::openat(dir_fd, name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file) {
            if (errno == ENOENT) return {};
            // ELOOP: a link was swapped in since the stat; it is removed below.
            if (errno != ELOOP) return last_error();
        } else {
            struct stat opened {};
            if (::fstat(file.get(), &opened) != 0) return last_error();
            if (S_ISDIR(opened.st_mode)) return fail("es una carpeta, no un archivo");
            if (S_ISREG(opened.st_mode)) {
                if (opened.st_nlink > 1) return break_second_name(dir_fd, name, file.get());
                return take(file.get(), opened, kPrivateFile);
            }
        }
    }
    return remove_entry(dir_fd, name);
}

void take_folder(int fd, const std::string& entry, int depth, Failures& failures);

// Takes the child `name` of the open folder `dir_fd`, whatever it is.
void take_child(int dir_fd, const std::string& name, const std::string& entry, int depth,
                Failures& failures) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) failures.add(entry, last_error());
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (depth > kMaxDepth) return;
        UniqueFd child(
            ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child) return take_folder(child.get(), entry, depth, failures);
        // Swapped for a link or a file since the stat: taken as what it is now.
        if (errno != ELOOP && errno != ENOTDIR) {
            if (errno != ENOENT) failures.add(entry, last_error());
            return;
        }
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) failures.add(entry, last_error());
            return;
        }
    }
    if (auto taken = take_file(dir_fd, name, st); !taken)
        failures.add(entry, std::move(taken).error());
}

// Narrows the open folder `fd` and takes everything in it.
void take_folder(int fd, const std::string& entry, int depth, Failures& failures) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        failures.add(entry, last_error());
    } else if (auto taken = take(fd, st, kPrivateDir); !taken) {
        failures.add(entry, std::move(taken).error());
    }

    // Read the names first, then act on them: removing entries while reading a directory
    // stream may skip some.
    std::vector<std::string> names;
    {
        UniqueFd listing(::dup(fd));
        if (!listing) return failures.add(entry, last_error());
        DIR* dir = ::fdopendir(listing.get());
        if (dir == nullptr) return failures.add(entry, last_error());
        listing.release();  // owned by the stream now
        ::rewinddir(dir);
        errno = 0;
        while (const dirent* found = ::readdir(dir)) {
            const std::string name = found->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        const int read_error = errno;
        ::closedir(dir);
        if (read_error != 0) return failures.add(entry, os_error(read_error));
    }
    for (const std::string& name : names)
        take_child(fd, name, child_of(entry, name), depth + 1, failures);
}

// Takes one kept entry of the open data folder `fd`: a file's name (`folder_name` false) or a
// folder taken whole. An entry of the other kind that may hold data is left alone and reported.
void take_kept_entry(int fd, const std::string& name, bool folder_name, Failures& failures) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) failures.add(name, last_error());
        return;
    }
    if (folder_name) {
        // A file in a folder's place holds data, maybe someone else's: left alone.
        if (S_ISREG(st.st_mode)) return failures.add(name, fail("no es una carpeta"));
        return take_child(fd, name, name, 1, failures);
    }
    // A folder in a file's place may hold anyone's files: left alone.
    if (S_ISDIR(st.st_mode)) return failures.add(name, fail("es una carpeta, no un archivo"));
    if (auto taken = take_file(fd, name, st); !taken) failures.add(name, std::move(taken).error());
}

// Takes the kept entries of the open data folder `fd`; nothing else in it is looked at.
TakeBackOutcome take_kept(int fd, const KeptEntries& kept) {
    Failures failures;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        failures.add("", last_error());
    } else if (auto taken = take(fd, st, kPrivateDir); !taken) {
        failures.add("", std::move(taken).error());
    }
    for (const std::string_view name : kept.files)
        take_kept_entry(fd, std::string(name), false, failures);
    for (const std::string_view name : kept.folders)
        take_kept_entry(fd, std::string(name), true, failures);
    return TakeBackOutcome{std::move(failures.first)};
}

}  // namespace

Result<TakeBackOutcome> make_private_tree(const std::filesystem::path& dir,
                                          const KeptEntries& kept) {
    // An empty name is the current folder, which is not this service's to take.
    if (dir.empty()) return TakeBackOutcome{};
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
    return take_kept(folder.get(), kept);
}

}  // namespace ks::platform
