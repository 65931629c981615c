// Having the data folder at a start. The service's own folder is used in place; anything else at
// the name is never adopted: it is renamed aside and the files of the service's own found in it
// are copied into a fresh folder that was private from the call that made it. Every step works
// on descriptors opened without following links (O_NOFOLLOW, and *at calls relative to the
// parent or the folder), so a link planted at the name or in the folder, or swapped in
// meanwhile, is never followed, and a file is judged on the very descriptor its data is read
// from. Only the kept names are ever looked at: the work is bounded whatever the folder holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/aside_name.h"
#include "platform/files.h"
#include "platform/linux/own_folder.h"
#include "platform/linux/posix_files.h"

namespace ks::platform {
namespace {

using posix::last_error;
using posix::UniqueFd;
using posix::write_all;

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;
// Random names tried for an entry set aside before giving up: a clash is all but impossible.
constexpr int kAsideTries = 16;
// Entries that take the name again before the fresh folder is made, set aside before the start
// goes without a folder.
constexpr int kNewcomers = 3;

// The data folder's parent and its own name.
struct Place {
    std::filesystem::path parent;
    std::string name;
};

Result<Place> place_of(const std::filesystem::path& dir) {
    // Not normalized: "x/.." names x's parent, which is never the service's to set aside.
    std::filesystem::path p = dir;
    while (!p.has_filename() && p.has_relative_path())
        p = p.parent_path();  // "a/b/" is "a/b"
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..")
        return fail("la carpeta de datos no tiene nombre");
    return Place{p.parent_path(), name};
}

// The open parent of the data folder, made (owner-only) when missing. Parents are not the
// service's: an existing one is opened as it is.
Result<UniqueFd> open_parent(const std::filesystem::path& parent) {
    const std::filesystem::path at = parent.empty() ? std::filesystem::path(".") : parent;
    UniqueFd fd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
        if (auto made = create_private_dirs(at); !made)
            return std::move(made).error().context(
                "no se pudo abrir la carpeta que contiene la carpeta de datos");
        fd = UniqueFd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd)
        return last_error().context("no se pudo abrir la carpeta que contiene la carpeta de datos");
    return fd;
}

std::string entry_of(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

void note(std::vector<Error>& left, const std::string& entry, Error error) {
    left.push_back(std::move(error).context(entry));
}

// In the service's own folder: a kept file's name holding a link, device, FIFO or socket is
// cleared (none of them holds data of ours); a folder there is left and reported.
void tidy_file(int dir_fd, std::string_view name, const std::string& entry,
               std::vector<Error>& left) {
    const std::string n(name);
    struct stat st {};
    if (::fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) note(left, entry, last_error());
        return;
    }
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) return note(left, entry, fail("es una carpeta, no un archivo"));
    if (::unlinkat(dir_fd, n.c_str(), 0) != 0 && errno != ENOENT) note(left, entry, last_error());
}

void tidy_names(int dir_fd, const KeptNames& names, const std::string& folder,
                std::vector<Error>& left) {
    for (const auto name : names.data)
        tidy_file(dir_fd, name, entry_of(folder, name), left);
    for (const auto name : names.working)
        tidy_file(dir_fd, name, entry_of(folder, name), left);
}

// The kept names of the service's own folder `fd`, and nothing else.
void tidy_kept(int fd, const DataFolderLayout& layout, std::vector<Error>& left) {
    tidy_names(fd, layout.top, "", left);
    for (const KeptFolder& folder : layout.folders) {
        const std::string name(folder.name);
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) note(left, name, last_error());
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            note(left, name, fail("no es una carpeta"));
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
                note(left, name, last_error());
            continue;
        }
        UniqueFd inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) {
            note(left, name, last_error());
            continue;
        }
        tidy_names(inner.get(), folder.names, name, left);
    }
}

// Renames the entry at `name` aside, never replacing anything; the new name, or none when the
// name was found empty meanwhile.
Result<std::optional<std::string>> move_aside(int parent, const std::string& name,
                                              std::string_view stamp) {
    for (int attempt = 0; attempt < kAsideTries; ++attempt) {
        const std::string aside = aside_name(name, stamp);
        if (::renameat2(parent, name.c_str(), parent, aside.c_str(), RENAME_NOREPLACE) == 0)
            return std::optional<std::string>(aside);
        if (errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: the aside name is looked at first. Nobody
            // can have made that random name beforehand.
            struct stat st {};
            if (::fstatat(parent, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
            if (::renameat(parent, name.c_str(), parent, aside.c_str()) == 0)
                return std::optional<std::string>(aside);
        }
        if (errno == ENOENT) return std::optional<std::string>();  // the name is free now
        if (errno == EEXIST) continue;
        return last_error().context("no se pudo apartar la carpeta de datos");
    }
    return fail("no se pudo apartar la carpeta de datos: no queda un nombre libre");
}

// Makes the fresh folder, private in the call that makes it: a name taken again in between
// fails the call rather than being opened.
Result<UniqueFd> make_fresh(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), kPrivateDir) != 0)
        return last_error().context("no se pudo crear la carpeta de datos");
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error().context("no se pudo crear la carpeta de datos");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return last_error().context("no se pudo crear la carpeta de datos");
    // Ours only if nobody swapped another folder in: owned by this process's user. The umask may
    // have taken owner bits away; nothing else is widened.
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateDir &&
        ::fchmod(fd.get(), kPrivateDir) == 0)
        st.st_mode = (st.st_mode & ~mode_t{07777}) | kPrivateDir;
    if (!posix::own_folder(st, ::geteuid()))
        return fail("la carpeta de datos recién creada no es del servicio");
    return fd;
}

// Copies what `from` reads, up to `max` bytes, into `to`; false when there was more.
Result<bool> copy_bounded(int from, int to, std::uint64_t max) {
    std::vector<char> buffer(64 * 1024);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return true;
        copied += static_cast<std::uint64_t>(n);
        if (copied > max) return false;
        KS_TRY(write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
}

// A kept file of the folder set aside, open and judged the service's own.
struct Carried {
    std::string name;
    std::string entry;
    UniqueFd source;
    struct stat st {};
};

// Opens one kept file of the folder set aside and judges it on that descriptor: a file the
// service wrote itself, within the size bound. What is not is reported and closed; a file that
// is not there is nothing to carry.
std::optional<Carried> open_own_file(int from_dir, std::string_view name, std::string entry,
                                     std::uint64_t max, std::vector<Error>& left) {
    const std::string n(name);
    struct stat st {};
    if (::fstatat(from_dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) note(left, entry, last_error());
        return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
        note(left, entry, fail("es un enlace"));
        return std::nullopt;
    }
    // A device, FIFO or socket is never opened: opening one can wait or act.
    if (!S_ISREG(st.st_mode)) {
        note(left, entry, fail("no es un archivo"));
        return std::nullopt;
    }

    // O_NONBLOCK: if a FIFO was swapped in since the look, or its owner holds a lease on it, the
    // open must not wait.
    Carried file;
    file.name = n;
    file.entry = std::move(entry);
    file.source = UniqueFd(
        ::openat(from_dir, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.source) {
        if (errno == ENOENT) return std::nullopt;
        note(left, file.entry, errno == ELOOP ? fail("es un enlace") : last_error());
        return std::nullopt;
    }
    if (::fstat(file.source.get(), &file.st) != 0) {
        note(left, file.entry, last_error());
        return std::nullopt;
    }
    if (const char* why = posix::not_own_file(file.st, ::geteuid())) {
        note(left, file.entry, fail(why));
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(file.st.st_size) > max) {
        note(left, file.entry, fail("es demasiado grande"));
        return std::nullopt;
    }
    return file;
}

// Writes the copy of a judged file into `to_dir`: created there (never over anything), private,
// from the judged descriptor itself, with its modified time. A failed copy is removed.
void write_copy(int to_dir, Carried& file, std::uint64_t max, std::vector<Error>& left) {
    const char* name = file.name.c_str();
    UniqueFd copy(
        ::openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
    if (!copy) return note(left, file.entry, last_error());
    Result<bool> whole = copy_bounded(file.source.get(), copy.get(), max);
    Result<void> done = whole ? Result<void>() : Result<void>(whole.error());
    if (done && !*whole) done = fail("es demasiado grande");
    const struct timespec times[2] = {file.st.st_atim, file.st.st_mtim};
    if (done && ::fchmod(copy.get(), kPrivateFile) != 0) done = last_error();
    if (done && ::futimens(copy.get(), times) != 0) done = last_error();
    if (done && ::fsync(copy.get()) != 0) done = last_error();
    if (done) done = copy.close();
    if (!done) {
        copy.reset();
        ::unlinkat(to_dir, name, 0);
        note(left, file.entry, std::move(done).error());
    }
}

// The kept folder `name` inside the service's folder `into`, made private when missing. Only
// the service's account makes entries in its own folder: one found there is its own.
Result<UniqueFd> kept_folder_in(int into, const std::string& name) {
    if (::mkdirat(into, name.c_str(), kPrivateDir) != 0 && errno != EEXIST) return last_error();
    UniqueFd fd(::openat(into, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return last_error();
    return fd;
}

// Carries the service's own files out of the folder set aside as `aside` into its folder `into`
// (fresh, or its own made meanwhile). Nothing in the folder set aside is changed.
void carry_kept(int parent, const std::string& aside, int into, const DataFolderLayout& layout,
                std::vector<Error>& left) {
    UniqueFd moved(
        ::openat(parent, aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!moved) {
        // A file or another entry was moved aside: there is nothing in it to carry.
        if (errno != ENOTDIR && errno != ELOOP) left.push_back(last_error());
        return;
    }
    for (const auto name : layout.top.data) {
        if (auto file =
                open_own_file(moved.get(), name, std::string(name), layout.max_file_bytes, left))
            write_copy(into, *file, layout.max_file_bytes, left);
    }
    for (const KeptFolder& folder : layout.folders) {
        const std::string name(folder.name);
        struct stat st {};
        if (::fstatat(moved.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) note(left, name, last_error());
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            note(left, name, fail("es un enlace"));
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            note(left, name, fail("no es una carpeta"));
            continue;
        }
        UniqueFd from(
            ::openat(moved.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!from) {
            note(left, name, errno == ELOOP ? fail("es un enlace") : last_error());
            continue;
        }
        // Judged first, so that the folder is made only when something of the service's goes in.
        std::vector<Carried> files;
        for (const auto file : folder.names.data) {
            if (auto own = open_own_file(from.get(), file, entry_of(name, file),
                                         layout.max_file_bytes, left))
                files.push_back(std::move(*own));
        }
        if (files.empty()) continue;
        auto to = kept_folder_in(into, name);
        if (!to) {
            note(left, name, std::move(to).error());
            continue;
        }
        for (Carried& file : files)
            write_copy(to->get(), file, layout.max_file_bytes, left);
    }
}

// The folder `name` in the folder `dir` (or a path from AT_FDCWD), opened as itself, when it is
// the service's own; nothing otherwise. A link there is never its own.
UniqueFd open_own_folder(int dir, const char* name) {
    UniqueFd folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0 || !posix::own_folder(st, ::geteuid()))
        return UniqueFd();
    return folder;
}

// What the look at the name found.
enum class AtName { nothing, own, other };

// Looks at the name without following it: a link is removed (never what it names); the
// service's own folder is opened into `own`.
Result<AtName> look_at_name(int parent, const char* name, UniqueFd& own) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return AtName::nothing;
        return last_error().context("no se pudo leer la carpeta de datos");
    }
    if (S_ISLNK(st.st_mode)) {
        if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT)
            return last_error().context(
                "no se pudo quitar el enlace en el lugar de la carpeta de datos");
        return AtName::nothing;
    }
    if (S_ISDIR(st.st_mode)) {
        own = open_own_folder(parent, name);
        if (own) return AtName::own;
    }
    return AtName::other;
}

}  // namespace

Result<DataFolderTaken> take_data_folder(const std::filesystem::path& dir,
                                         const DataFolderLayout& layout, std::string_view stamp,
                                         const AfterSetAside& after_set_aside) {
    KS_TRY_ASSIGN(const Place place, place_of(dir));
    KS_TRY_ASSIGN(const UniqueFd parent, open_parent(place.parent));
    const char* name = place.name.c_str();

    DataFolderTaken taken;
    // The entry found at the name first, once set aside: the only one the service's files are
    // carried from. Whatever takes the name after it is someone else's doing.
    std::optional<std::string> first;
    for (int round = 0; round <= kNewcomers; ++round) {
        UniqueFd own;
        KS_TRY_ASSIGN(const AtName found, look_at_name(parent.get(), name, own));
        if (found == AtName::own) {
            // The service's own folder; after a set-aside, one that another run of the service
            // made meanwhile, which takes what is carried.
            tidy_kept(own.get(), layout, taken.left);
            if (first) carry_kept(parent.get(), *first, own.get(), layout, taken.left);
            return taken;
        }
        if (found == AtName::other) {
            // Not the service's own, whatever it is: set aside as it is, for an administrator.
            KS_TRY_ASSIGN(const auto aside, move_aside(parent.get(), place.name, stamp));
            if (aside) {
                taken.moved_aside.push_back(place.parent / *aside);
                if (!first) first = *aside;
            }
            if (after_set_aside) after_set_aside();
        }
        auto fresh = make_fresh(parent.get(), place.name);
        if (fresh) {
            if (first) carry_kept(parent.get(), *first, fresh->get(), layout, taken.left);
            return taken;
        }
        // Taken again since the look: looked at once more, a few times.
        if (fresh.error().os_code() != EEXIST) return std::move(fresh).error();
    }
    return os_error(EEXIST).context("no se pudo crear la carpeta de datos");
}

bool is_own_data_folder(const std::filesystem::path& dir) {
    auto place = place_of(dir);
    if (!place) return false;
    const std::filesystem::path at = place->parent / place->name;
    return static_cast<bool>(open_own_folder(AT_FDCWD, at.c_str()));
}

Result<bool> own_or_fresh_data_folder(const std::filesystem::path& dir) {
    KS_TRY_ASSIGN(const Place place, place_of(dir));
    KS_TRY_ASSIGN(const UniqueFd parent, open_parent(place.parent));
    const char* name = place.name.c_str();
    for (int round = 0; round < 2; ++round) {
        struct stat st {};
        if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Whatever is there is looked at as itself, and left as it is.
            return static_cast<bool>(open_own_folder(parent.get(), name));
        }
        if (errno != ENOENT) return last_error().context("no se pudo leer la carpeta de datos");
        auto fresh = make_fresh(parent.get(), place.name);
        if (fresh) return true;
        if (fresh.error().os_code() != EEXIST) return std::move(fresh).error();
    }
    return false;  // taken each time it was free: someone else holds the name
}

}  // namespace ks::platform
