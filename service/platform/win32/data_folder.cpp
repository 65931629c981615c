// Having the data folder at a start. The service's own folder is used in place; anything else at
// the name is never adopted: it is renamed aside and what the service keeps is copied out of it
// into a fresh folder that was private from the call that made it. Rights on Windows are checked
// when a handle is opened, so a folder someone else made may be held open with rights of theirs
// that no later change of owner or DACL takes away: such a folder is never used, only read.
//
// Every step works on handles: names are opened relative to the parent's or the folder's handle
// and as themselves (a junction, symbolic link or other reparse point is never followed), and
// removals and renames are made through the handle that was looked at. Only the kept names are
// ever opened: the work is bounded whatever the folder holds.
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"

namespace ks::platform {
namespace {

using win32::Handle;
using win32::same_file;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What telling an entry apart needs: its attributes and its security. Neither conflicts with
// anyone's sharing mode.
constexpr ACCESS_MASK kLookAccess = READ_CONTROL | FILE_READ_ATTRIBUTES;
// Names tried for the folder set aside ("-2", "-3"... after the first) before giving up.
constexpr int kAsideTries = 100;

Error code_error(DWORD code) {
    return os_error(static_cast<int>(code));
}

bool is_gone(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool is_taken(DWORD code) {
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
}

// Enables the backup privilege (SYSTEM and the Administrators hold it disabled) for the life of
// this object, then puts back the state it had: reading the folder moved aside must not depend
// on the rights its maker left in it. Best effort: without it, a refused read is reported.
class BackupPrivilege {
  public:
    BackupPrivilege() {
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                               &token_) == 0) {
            token_ = nullptr;
            return;
        }
        TOKEN_PRIVILEGES wanted{};
        if (::LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &wanted.Privileges[0].Luid) == 0)
            return;
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // The previous state lists the privilege only when this call changed it.
        DWORD size = 0;
        adjusted_ = ::AdjustTokenPrivileges(token_, FALSE, &wanted, sizeof previous_, &previous_,
                                            &size) != 0;
    }
    ~BackupPrivilege() {
        if (adjusted_ && previous_.PrivilegeCount > 0)
            ::AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
        if (token_ != nullptr) ::CloseHandle(token_);
    }
    BackupPrivilege(const BackupPrivilege&) = delete;
    BackupPrivilege& operator=(const BackupPrivilege&) = delete;

  private:
    HANDLE token_ = nullptr;
    bool adjusted_ = false;
    TOKEN_PRIVILEGES previous_{};
};

// How a relative open treats what it finds.
struct OpenWay {
    ULONG disposition = FILE_OPEN;
    ULONG options = 0;
    PSECURITY_DESCRIPTOR security = nullptr;
    ULONG share = kShareAll;
    // With the backup privilege enabled, this grants reading whatever the entry's DACL says.
    bool backup = false;
};

// Opens `name` relative to the open folder `parent`, as itself (a reparse point is not
// followed). Returns ERROR_SUCCESS or the system's code.
DWORD open_relative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, Handle& out,
                    const OpenWay& way = {}) {
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, way.security);
    IO_STATUS_BLOCK io{};
    HANDLE opened = nullptr;
    const ULONG how = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | way.options |
                      (way.backup ? FILE_OPEN_FOR_BACKUP_INTENT : 0);
    const NTSTATUS status =
        ::NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr,
                       FILE_ATTRIBUTE_NORMAL, way.share, way.disposition, how, nullptr, 0);
    if (!NT_SUCCESS(status)) return ::RtlNtStatusToDosError(status);
    out.reset(opened);
    return ERROR_SUCCESS;
}

// What an open entry is, by its own handle.
struct EntryInfo {
    // A link (junction, symbolic link or other name surrogate) or a device: none holds data of
    // the service's, and neither is ever opened through.
    enum Kind { file, folder, link, device } kind = file;
    DWORD attributes = 0;
};

Result<EntryInfo> describe(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) == 0)
        return code_error(::GetLastError());
    EntryInfo info;
    info.attributes = tag.FileAttributes;
    // A reparse point that holds data (a deduplicated or compressed file) is a file.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(tag.ReparseTag))
        info.kind = EntryInfo::link;
    else if ((tag.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
        info.kind = EntryInfo::device;
    else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        info.kind = EntryInfo::folder;
    return info;
}

// The service's own folder, by the folder's open handle (opened as itself).
bool own_folder(HANDLE h) {
    auto info = describe(h);
    if (!info || info->kind != EntryInfo::folder ||
        (info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    const bool own = win32::is_own_folder_security(sd);
    ::LocalFree(sd);
    return own;
}

// Marks the entry open as `h` (with DELETE) for deletion: the link itself for a link, never its
// target; it goes when the last handle on it closes. A read-only entry, which the system refuses
// to delete, first loses that attribute (given as `attributes`) through a handle of its own.
Result<void> dispose(HANDLE h, DWORD attributes = 0) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        Handle writing(::ReOpenFile(h, FILE_WRITE_ATTRIBUTES, kShareAll,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (writing)
            (void)::SetFileInformationByHandle(writing.h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) == 0)
        return code_error(::GetLastError());
    return {};
}

// Removes the entry open as `entry` through the same entry opened once more for deleting (the
// look needed no such right, so a file held without delete sharing could still be told apart).
Result<void> remove_entry(HANDLE entry, const EntryInfo& info) {
    Handle removing(::ReOpenFile(entry, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!removing) return code_error(::GetLastError());
    return dispose(removing.h, info.attributes);
}

// The data folder's parent and its own name.
struct Place {
    std::filesystem::path parent;
    std::wstring name;
};

// The last part of a path without its trailing separator ("a\b\" is "a\b"), when it names an
// entry (not "." or "..").
std::optional<std::filesystem::path> named(std::filesystem::path p) {
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    const std::wstring name = p.filename().wstring();
    if (name.empty() || name == L"." || name == L"..") return std::nullopt;
    return p;
}

// Named as written and once normal: "a\b\.." names no folder, rather than "a".
Result<Place> place_of(const std::filesystem::path& dir) {
    std::optional<std::filesystem::path> p = named(dir);
    if (p) p = named(p->lexically_normal());
    if (!p) return fail("la carpeta de datos no tiene nombre");
    return Place{p->parent_path(), p->filename().wstring()};
}

HANDLE open_folder_by_path(const std::filesystem::path& path) {
    return ::CreateFileW(path.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The open parent of the data folder, made (private) when missing. Parents are not the
// service's: an existing one is opened as it is, through whatever links lead to it.
Result<Handle> open_parent(const std::filesystem::path& parent) {
    constexpr const char* kWhat = "no se pudo abrir la carpeta que contiene la carpeta de datos";
    const std::filesystem::path at = parent.empty() ? std::filesystem::path(L".") : parent;
    Handle h(open_folder_by_path(at));
    if (!h && is_gone(::GetLastError())) {
        if (auto made = create_private_dirs(at); !made)
            return std::move(made).error().context(kWhat);
        h.reset(open_folder_by_path(at));
    }
    if (!h) return code_error(::GetLastError()).context(kWhat);
    auto info = describe(h.h);
    if (!info) return std::move(info).error().context(kWhat);
    if (info->kind != EntryInfo::folder) return code_error(ERROR_DIRECTORY).context(kWhat);
    return h;
}

std::string entry_of(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

void note(std::vector<Error>& left, const std::string& entry, Error error) {
    left.push_back(std::move(error).context(entry));
}

// In the service's own folder: a kept name (a file's, or a kept folder's with `folder_name`)
// holding a link or a device is cleared; an entry of the wrong kind that may hold data is left
// and reported. The open handle of a kept folder found as one goes to `folder`.
void tidy_entry(HANDLE dir, std::string_view name, const std::string& entry, bool folder_name,
                std::vector<Error>& left, Handle* folder = nullptr) {
    Handle h;
    if (const DWORD code = open_relative(dir, win32::widen(name), FILE_READ_ATTRIBUTES, h);
        code != ERROR_SUCCESS) {
        if (!is_gone(code)) note(left, entry, code_error(code));
        return;
    }
    auto info = describe(h.h);
    if (!info) return note(left, entry, std::move(info).error());
    switch (info->kind) {
        case EntryInfo::link:
        case EntryInfo::device:
            if (auto removed = remove_entry(h.h, *info); !removed)
                note(left, entry, std::move(removed).error());
            return;
        case EntryInfo::folder:
            if (!folder_name) return note(left, entry, fail("es una carpeta, no un archivo"));
            if (folder != nullptr) *folder = std::move(h);
            return;
        case EntryInfo::file:
            if (folder_name) note(left, entry, fail("no es una carpeta"));
            return;
    }
}

void tidy_names(HANDLE dir, const KeptNames& names, const std::string& folder,
                std::vector<Error>& left) {
    for (const auto name : names.data)
        tidy_entry(dir, name, entry_of(folder, name), false, left);
    for (const auto name : names.working)
        tidy_entry(dir, name, entry_of(folder, name), false, left);
}

// The kept names of the service's own folder `dir`, and nothing else.
void tidy_kept(HANDLE dir, const DataFolderLayout& layout, std::vector<Error>& left) {
    tidy_names(dir, layout.top, "", left);
    for (const KeptFolder& folder : layout.folders) {
        const std::string name(folder.name);
        Handle inner;
        tidy_entry(dir, name, name, true, left, &inner);
        if (inner) tidy_names(inner.h, folder.names, name, left);
    }
}

// Renames the entry open as `entry` (with DELETE) to `name` in the open folder `parent`, never
// replacing what is there. Through the native call: it takes a name relative to the folder's
// handle as it is.
DWORD rename_to(HANDLE entry, HANDLE parent, std::wstring_view name) {
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes +
                                      sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = parent;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, name.data(), bytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtSetInformationFile(
        entry, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
    if (!NT_SUCCESS(status)) return ::RtlNtStatusToDosError(status);
    return ERROR_SUCCESS;
}

// Renames the entry open as `entry` aside in `parent`, to `name` ".ajena-" `stamp`, then with
// "-2", "-3"... while that is taken. The new name.
Result<std::wstring> move_aside(HANDLE entry, HANDLE parent, const std::wstring& name,
                                std::string_view stamp) {
    const std::wstring base = name + L".ajena-" + win32::widen(stamp);
    for (int attempt = 1; attempt <= kAsideTries; ++attempt) {
        const std::wstring aside = attempt == 1 ? base : base + L"-" + std::to_wstring(attempt);
        const DWORD code = rename_to(entry, parent, aside);
        if (code == ERROR_SUCCESS) return aside;
        if (!is_taken(code))
            return code_error(code).context("no se pudo apartar la carpeta de datos");
    }
    return fail("no se pudo apartar la carpeta de datos: no queda un nombre libre");
}

// Makes the fresh folder, private and owned by the Administrators in the call that makes it: a
// name taken again in between fails the call rather than being opened.
Result<Handle> make_fresh(HANDLE parent, const std::wstring& name) {
    constexpr const char* kWhat = "no se pudo crear la carpeta de datos";
    const PSECURITY_DESCRIPTOR sd = win32::new_own_folder_descriptor();
    if (sd == nullptr) return code_error(::GetLastError()).context(kWhat);
    Handle fresh;
    OpenWay way;
    way.disposition = FILE_CREATE;
    way.options = FILE_DIRECTORY_FILE;
    way.security = sd;
    if (const DWORD code = open_relative(parent, name, kLookAccess, fresh, way);
        code != ERROR_SUCCESS)
        return code_error(code).context(kWhat);
    if (!own_folder(fresh.h)) return fail("la carpeta de datos recién creada no es del servicio");
    return fresh;
}

// Copies what `from` reads, up to `max` bytes, into `to`; false when there was more.
Result<bool> copy_bounded(HANDLE from, HANDLE to, std::uint64_t max) {
    std::vector<char> buffer(64 * 1024);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD got = 0;
        if (::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0)
            return code_error(::GetLastError());
        if (got == 0) return true;
        copied += got;
        if (copied > max) return false;
        for (DWORD at = 0; at < got;) {
            DWORD written = 0;
            if (::WriteFile(to, buffer.data() + at, got - at, &written, nullptr) == 0)
                return code_error(::GetLastError());
            at += written;
        }
    }
}

// Copies one kept file from the moved folder `from_dir` into the fresh `to_dir`: a file only,
// opened as itself, up to the size bound, with its modified time. What is skipped is reported; a
// file that is not there is nothing to copy.
void copy_file(HANDLE from_dir, HANDLE to_dir, std::string_view name, const std::string& entry,
               std::uint64_t max, std::vector<Error>& left) {
    const std::wstring wide = win32::widen(name);
    Handle source;
    OpenWay reading;
    reading.backup = true;
    if (const DWORD code =
            open_relative(from_dir, wide, FILE_READ_DATA | FILE_READ_ATTRIBUTES, source, reading);
        code != ERROR_SUCCESS) {
        if (!is_gone(code)) note(left, entry, code_error(code));
        return;
    }
    auto info = describe(source.h);
    if (!info) return note(left, entry, std::move(info).error());
    if (info->kind == EntryInfo::link) return note(left, entry, fail("es un enlace"));
    if (info->kind != EntryInfo::file) return note(left, entry, fail("no es un archivo"));
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO times{};
    if (::GetFileInformationByHandleEx(source.h, FileStandardInfo, &standard, sizeof standard) ==
            0 ||
        ::GetFileInformationByHandleEx(source.h, FileBasicInfo, &times, sizeof times) == 0)
        return note(left, entry, code_error(::GetLastError()));
    if (static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) > max)
        return note(left, entry, fail("es demasiado grande"));
    if ((info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A file whose data sits behind a reparse point is read through its filter: the same
        // file opened once more, without the handle-as-itself flag.
        Handle data(::ReOpenFile(source.h, FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                                 FILE_FLAG_BACKUP_SEMANTICS));
        if (!data) return note(left, entry, code_error(::GetLastError()));
        source = std::move(data);
    }

    Handle copy;
    OpenWay creating;
    creating.disposition = FILE_CREATE;
    creating.options = FILE_NON_DIRECTORY_FILE;
    creating.security = win32::new_private_descriptor(false);
    creating.share = 0;
    if (const DWORD code = open_relative(to_dir, wide, FILE_GENERIC_WRITE | DELETE, copy, creating);
        code != ERROR_SUCCESS)
        return note(left, entry, code_error(code));
    Result<bool> whole = copy_bounded(source.h, copy.h, max);
    Result<void> done = whole ? Result<void>() : Result<void>(whole.error());
    if (done && !*whole) done = fail("es demasiado grande");
    if (done) {
        // Only the modified time is set: zero leaves a time as it is.
        FILE_BASIC_INFO kept{};
        kept.LastWriteTime = times.LastWriteTime;
        if (::SetFileInformationByHandle(copy.h, FileBasicInfo, &kept, sizeof kept) == 0)
            done = code_error(::GetLastError());
    }
    if (done && ::FlushFileBuffers(copy.h) == 0) done = code_error(::GetLastError());
    if (!done) {
        (void)dispose(copy.h);
        note(left, entry, std::move(done).error());
    }
}

// Copies what the service keeps from the folder moved aside as `aside` (still open as `moved`)
// into the fresh folder `fresh`. Nothing in the moved folder is changed.
void copy_kept(HANDLE parent, const std::wstring& aside, HANDLE moved, HANDLE fresh,
               const DataFolderLayout& layout, std::vector<Error>& left) {
    BackupPrivilege privilege;
    OpenWay reading;
    reading.backup = true;
    Handle from;
    if (const DWORD code =
            open_relative(parent, aside, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                          from, reading);
        code != ERROR_SUCCESS)
        return left.push_back(code_error(code));
    // Read only if the name still holds the folder that was moved, as itself.
    auto info = describe(from.h);
    if (!info) return left.push_back(std::move(info).error());
    if (info->kind != EntryInfo::folder || !same_file(from.h, moved))
        return left.push_back(fail("la carpeta apartada cambió antes de copiarla"));

    for (const auto name : layout.top.data)
        copy_file(from.h, fresh, name, std::string(name), layout.max_file_bytes, left);
    for (const KeptFolder& folder : layout.folders) {
        const std::string name(folder.name);
        const std::wstring wide = win32::widen(name);
        Handle inner;
        if (const DWORD code = open_relative(
                from.h, wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, inner,
                reading);
            code != ERROR_SUCCESS) {
            if (!is_gone(code)) note(left, name, code_error(code));
            continue;
        }
        auto kind = describe(inner.h);
        if (!kind) {
            note(left, name, std::move(kind).error());
            continue;
        }
        if (kind->kind == EntryInfo::link) {
            note(left, name, fail("es un enlace"));
            continue;
        }
        if (kind->kind != EntryInfo::folder) {
            note(left, name, fail("no es una carpeta"));
            continue;
        }
        Handle to;
        OpenWay creating;
        creating.disposition = FILE_CREATE;
        creating.options = FILE_DIRECTORY_FILE;
        creating.security = win32::new_private_descriptor(true);
        if (const DWORD code = open_relative(fresh, wide, FILE_READ_ATTRIBUTES, to, creating);
            code != ERROR_SUCCESS) {
            note(left, name, code_error(code));
            continue;
        }
        for (const auto file : folder.names.data)
            copy_file(inner.h, to.h, file, entry_of(name, file), layout.max_file_bytes, left);
    }
}

}  // namespace

Result<DataFolderTaken> take_data_folder(const std::filesystem::path& dir,
                                         const DataFolderLayout& layout, std::string_view stamp) {
    KS_TRY_ASSIGN(const Place place, place_of(dir));
    KS_TRY_ASSIGN(const Handle parent, open_parent(place.parent));

    DataFolderTaken taken;
    // What was at the name, open with DELETE once it is to go.
    Handle found;
    std::optional<std::wstring> aside;
    Handle look;
    DWORD code = open_relative(parent.h, place.name, kLookAccess, look);
    // A DACL that refuses the service its security is not the service's: the attributes alone
    // (which the parent's listing right grants) tell what it is.
    if (code == ERROR_ACCESS_DENIED)
        code = open_relative(parent.h, place.name, FILE_READ_ATTRIBUTES, look);
    if (code != ERROR_SUCCESS && !is_gone(code))
        return code_error(code).context("no se pudo leer la carpeta de datos");
    if (code == ERROR_SUCCESS) {
        KS_TRY_ASSIGN(const EntryInfo info, describe(look.h));
        if (info.kind == EntryInfo::folder && own_folder(look.h)) {
            tidy_kept(look.h, layout, taken.left);
            return taken;
        }
        // Opened again to go: the look asked for no right that anyone's sharing could refuse.
        if (const DWORD opened =
                open_relative(parent.h, place.name, DELETE | FILE_READ_ATTRIBUTES, found);
            opened != ERROR_SUCCESS && !is_gone(opened)) {
            const char* what =
                info.kind == EntryInfo::link
                    ? "no se pudo quitar el enlace en el lugar de la carpeta de datos"
                    : "no se pudo apartar la carpeta de datos";
            return code_error(opened).context(what);
        }
        // A removal takes effect only once no handle is left on the entry.
        look.reset(INVALID_HANDLE_VALUE);
    }
    if (found) {
        // Told apart again by the handle that acts, in case the name changed since the look.
        KS_TRY_ASSIGN(const EntryInfo info, describe(found.h));
        if (info.kind == EntryInfo::link) {
            // A link at the name is removed, never what it names.
            if (auto removed = dispose(found.h, info.attributes); !removed)
                return std::move(removed).error().context(
                    "no se pudo quitar el enlace en el lugar de la carpeta de datos");
            found.reset(INVALID_HANDLE_VALUE);
        } else {
            // Not the service's own, whatever it is: set aside as it is, for an administrator.
            KS_TRY_ASSIGN(aside, move_aside(found.h, parent.h, place.name, stamp));
            taken.moved_aside = place.parent / *aside;
            if (info.kind != EntryInfo::folder) found.reset(INVALID_HANDLE_VALUE);
        }
    }

    KS_TRY_ASSIGN(const Handle fresh, make_fresh(parent.h, place.name));
    if (aside && found) copy_kept(parent.h, *aside, found.h, fresh.h, layout, taken.left);
    return taken;
}

bool is_own_data_folder(const std::filesystem::path& dir) {
    auto place = place_of(dir);
    if (!place) return false;
    const std::filesystem::path at = place->parent / place->name;
    Handle folder(::CreateFileW(at.c_str(), kLookAccess, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    return folder && own_folder(folder.h);
}

}  // namespace ks::platform
