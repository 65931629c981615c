// Having the data folder at a start. The service's own folder is used in place; anything else at
// the name is never adopted: it is renamed aside and the files of the service's own found in it
// are copied into a fresh folder that was private from the call that made it. Rights on Windows
// are checked when a handle is opened, so a folder someone else made may be held open with
// rights of theirs that no later change of owner or DACL takes away: such a folder is never
// used, only read, and of what it holds only files that nobody but SYSTEM and the
// Administrators could have written are carried.
//
// Every step works on handles: names are opened relative to the parent's or the folder's handle
// and as themselves (a junction, symbolic link or other reparse point is never followed), and
// removals and renames are made through the handle that was looked at. A file is judged through
// a handle that reads only its attributes and security, before any open for its data, and its
// data is read only from that same file. Only the kept names are ever opened: the work is
// bounded whatever the folder holds.
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/aside_name.h"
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
// Random names tried for an entry set aside before giving up: a clash is all but impossible.
constexpr int kAsideTries = 16;
// Entries that take the name again before the fresh folder is made, set aside before the start
// goes without a folder.
constexpr int kNewcomers = 3;
// An open that completed while an oplock break it started is under way (with
// FILE_COMPLETE_IF_OPLOCKED): a success status, so it is told apart here, and the system's code
// for it (ERROR_OPLOCK_BREAK_IN_PROGRESS, which mingw's headers lack).
constexpr NTSTATUS kOplockBreakInProgress = 0x00000108;
constexpr DWORD kErrorOplockBreakInProgress = 742;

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
// followed). Returns ERROR_SUCCESS or the system's code; with FILE_COMPLETE_IF_OPLOCKED among the
// options, an open that would have waited for another program's oplock to break is closed and
// gives kErrorOplockBreakInProgress.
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
    if (status == kOplockBreakInProgress) {
        ::CloseHandle(opened);
        return kErrorOplockBreakInProgress;
    }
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

// Renames the entry open as `entry` aside in `parent`, to `name` ".ajena-" `stamp` and random
// letters, drawn anew while the name is taken. The new name.
Result<std::wstring> move_aside(HANDLE entry, HANDLE parent, const std::wstring& name,
                                std::string_view stamp) {
    const std::string narrow_name = win32::narrow(name);
    for (int attempt = 0; attempt < kAsideTries; ++attempt) {
        const std::wstring aside = win32::widen(aside_name(narrow_name, stamp));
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

// A kept file of the folder set aside, judged the service's own and open for its data.
struct Carried {
    std::wstring name;
    std::string entry;
    Handle data;
    FILE_BASIC_INFO times{};
};

// Why an open of a file in the folder set aside failed, as the report says it.
Error open_failure(DWORD code) {
    if (code == kErrorOplockBreakInProgress) return fail("está en uso por otro programa");
    return code_error(code);
}

// The reason a file judged through `judge` (open for its attributes and security only) is not
// one the service wrote itself, or null when it is one within `max` bytes. Its times go to
// `times`.
Result<const char*> judge_file(HANDLE judge, std::uint64_t max, FILE_BASIC_INFO& times) {
    KS_TRY_ASSIGN(const EntryInfo info, describe(judge));
    if (info.kind == EntryInfo::link) return "es un enlace";
    if (info.kind != EntryInfo::file) return "no es un archivo";
    // Any reparse point: its data would be read through a filter the check cannot see.
    if ((info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "es un punto de reanálisis";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (const DWORD code = ::GetSecurityInfo(judge, SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, nullptr, nullptr, &sd);
        code != ERROR_SUCCESS)
        return code_error(code);
    const char* why = win32::not_own_file_security(sd);
    ::LocalFree(sd);
    if (why != nullptr) return why;
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(judge, FileStandardInfo, &standard, sizeof standard) == 0 ||
        ::GetFileInformationByHandleEx(judge, FileBasicInfo, &times, sizeof times) == 0)
        return code_error(::GetLastError());
    if (standard.NumberOfLinks != 1) return "no es del servicio: tiene más de un nombre";
    if (static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) > max) return "es demasiado grande";
    return static_cast<const char*>(nullptr);
}

// Opens one kept file of the folder set aside `from_dir`, judges it through a handle that reads
// only its attributes and security, then opens it for its data: only if that is the very file
// judged. Neither open waits for another program's oplock. What is not carried is reported; a
// file that is not there is nothing to carry.
std::optional<Carried> open_own_file(HANDLE from_dir, std::string_view name, std::string entry,
                                     std::uint64_t max, std::vector<Error>& left) {
    Carried file{win32::widen(name), std::move(entry), Handle(), {}};
    OpenWay reading;
    reading.backup = true;
    reading.options = FILE_COMPLETE_IF_OPLOCKED;
    Handle judge;
    if (const DWORD code = open_relative(from_dir, file.name, kLookAccess, judge, reading);
        code != ERROR_SUCCESS) {
        if (!is_gone(code)) note(left, file.entry, open_failure(code));
        return std::nullopt;
    }
    auto why = judge_file(judge.h, max, file.times);
    if (!why) {
        note(left, file.entry, std::move(why).error());
        return std::nullopt;
    }
    if (*why != nullptr) {
        note(left, file.entry, fail(*why));
        return std::nullopt;
    }

    // Opened by name once more: the folder's maker may have renamed another file in meanwhile,
    // which the comparison of identities finds.
    reading.options = FILE_COMPLETE_IF_OPLOCKED | FILE_NON_DIRECTORY_FILE;
    if (const DWORD code = open_relative(from_dir, file.name, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                         file.data, reading);
        code != ERROR_SUCCESS) {
        if (!is_gone(code)) note(left, file.entry, open_failure(code));
        return std::nullopt;
    }
    if (!same_file(judge.h, file.data.h)) {
        note(left, file.entry, fail("cambió mientras se leía"));
        return std::nullopt;
    }
    return file;
}

// Writes the copy of a judged file into `to_dir`: created there (never over anything), private,
// from the judged file itself, with its modified time. A failed copy is removed.
void write_copy(HANDLE to_dir, Carried& file, std::uint64_t max, std::vector<Error>& left) {
    Handle copy;
    OpenWay creating;
    creating.disposition = FILE_CREATE;
    creating.options = FILE_NON_DIRECTORY_FILE;
    creating.security = win32::new_private_descriptor(false);
    creating.share = 0;
    if (const DWORD code =
            open_relative(to_dir, file.name, FILE_GENERIC_WRITE | DELETE, copy, creating);
        code != ERROR_SUCCESS)
        return note(left, file.entry, code_error(code));
    Result<bool> whole = copy_bounded(file.data.h, copy.h, max);
    Result<void> done = whole ? Result<void>() : Result<void>(whole.error());
    if (done && !*whole) done = fail("es demasiado grande");
    if (done) {
        // Only the modified time is set: zero leaves a time as it is.
        FILE_BASIC_INFO kept{};
        kept.LastWriteTime = file.times.LastWriteTime;
        if (::SetFileInformationByHandle(copy.h, FileBasicInfo, &kept, sizeof kept) == 0)
            done = code_error(::GetLastError());
    }
    if (done && ::FlushFileBuffers(copy.h) == 0) done = code_error(::GetLastError());
    if (!done) {
        (void)dispose(copy.h);
        note(left, file.entry, std::move(done).error());
    }
}

// The kept folder `name` inside the service's folder `into`, made private when missing. Only
// SYSTEM and the Administrators make entries in the service's own folder: a folder found there
// is its own, and a link there is refused.
Result<Handle> kept_folder_in(HANDLE into, const std::wstring& name) {
    Handle to;
    OpenWay creating;
    creating.disposition = FILE_OPEN_IF;
    creating.options = FILE_DIRECTORY_FILE;
    creating.security = win32::new_private_descriptor(true);
    if (const DWORD code =
            open_relative(into, name, FILE_READ_ATTRIBUTES | FILE_TRAVERSE, to, creating);
        code != ERROR_SUCCESS)
        return code_error(code);
    KS_TRY_ASSIGN(const EntryInfo info, describe(to.h));
    if (info.kind != EntryInfo::folder) return fail("no es una carpeta");
    return to;
}

// Carries the service's own files out of the folder set aside as `aside` (still open as `moved`)
// into its folder `into` (fresh, or its own made meanwhile). Nothing in the folder set aside is
// changed.
void carry_kept(HANDLE parent, const std::wstring& aside, HANDLE moved, HANDLE into,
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

    for (const auto name : layout.top.data) {
        if (auto file = open_own_file(from.h, name, std::string(name), layout.max_file_bytes, left))
            write_copy(into, *file, layout.max_file_bytes, left);
    }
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
        // Judged first, so that the folder is made only when something of the service's goes in.
        std::vector<Carried> files;
        for (const auto file : folder.names.data) {
            if (auto own =
                    open_own_file(inner.h, file, entry_of(name, file), layout.max_file_bytes, left))
                files.push_back(std::move(*own));
        }
        if (files.empty()) continue;
        auto to = kept_folder_in(into, wide);
        if (!to) {
            note(left, name, std::move(to).error());
            continue;
        }
        for (Carried& file : files)
            write_copy(to->h, file, layout.max_file_bytes, left);
    }
}

}  // namespace

Result<DataFolderTaken> take_data_folder(const std::filesystem::path& dir,
                                         const DataFolderLayout& layout, std::string_view stamp,
                                         const AfterSetAside& after_set_aside) {
    KS_TRY_ASSIGN(const Place place, place_of(dir));
    KS_TRY_ASSIGN(const Handle parent, open_parent(place.parent));

    DataFolderTaken taken;
    // The entry found at the name first, once set aside, and the folder it is, still open: the
    // only one the service's files are carried from. Whatever takes the name after it is
    // someone else's doing.
    std::optional<std::wstring> first;
    Handle first_folder;
    for (int round = 0; round <= kNewcomers; ++round) {
        // What is at the name, open with DELETE once it is to go.
        Handle found;
        Handle look;
        DWORD code = open_relative(parent.h, place.name, kLookAccess, look);
        // A DACL that refuses the service its security is not the service's: the attributes
        // alone (which the parent's listing right grants) tell what it is.
        if (code == ERROR_ACCESS_DENIED)
            code = open_relative(parent.h, place.name, FILE_READ_ATTRIBUTES, look);
        if (code != ERROR_SUCCESS && !is_gone(code))
            return code_error(code).context("no se pudo leer la carpeta de datos");
        if (code == ERROR_SUCCESS) {
            KS_TRY_ASSIGN(const EntryInfo info, describe(look.h));
            if (info.kind == EntryInfo::folder && own_folder(look.h)) {
                // The service's own folder; after a set-aside, one that another run of the
                // service made meanwhile, which takes what is carried.
                tidy_kept(look.h, layout, taken.left);
                if (first && first_folder)
                    carry_kept(parent.h, *first, first_folder.h, look.h, layout, taken.left);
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
            } else {
                // Not the service's own, whatever it is: set aside as it is, for an
                // administrator.
                KS_TRY_ASSIGN(const std::wstring aside,
                              move_aside(found.h, parent.h, place.name, stamp));
                taken.moved_aside.push_back(place.parent / aside);
                if (!first) {
                    first = aside;
                    if (info.kind == EntryInfo::folder) first_folder = std::move(found);
                }
            }
            found.reset(INVALID_HANDLE_VALUE);
            if (after_set_aside && info.kind != EntryInfo::link) after_set_aside();
        }

        auto fresh = make_fresh(parent.h, place.name);
        if (fresh) {
            if (first && first_folder)
                carry_kept(parent.h, *first, first_folder.h, fresh->h, layout, taken.left);
            return taken;
        }
        // Taken again since the look: looked at once more, a few times.
        if (!is_taken(static_cast<DWORD>(fresh.error().os_code()))) return std::move(fresh).error();
    }
    return code_error(ERROR_ALREADY_EXISTS).context("no se pudo crear la carpeta de datos");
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

Result<bool> own_or_fresh_data_folder(const std::filesystem::path& dir) {
    KS_TRY_ASSIGN(const Place place, place_of(dir));
    KS_TRY_ASSIGN(const Handle parent, open_parent(place.parent));
    for (int round = 0; round < 2; ++round) {
        Handle look;
        const DWORD code = open_relative(parent.h, place.name, kLookAccess, look);
        // A DACL that refuses the service its security is not the service's.
        if (code == ERROR_ACCESS_DENIED) return false;
        if (code == ERROR_SUCCESS) {
            // Whatever is there is looked at as itself: a link is never the service's own.
            KS_TRY_ASSIGN(const EntryInfo info, describe(look.h));
            return info.kind == EntryInfo::folder && own_folder(look.h);
        }
        if (!is_gone(code)) return code_error(code).context("no se pudo leer la carpeta de datos");
        auto fresh = make_fresh(parent.h, place.name);
        if (fresh) return true;
        if (!is_taken(static_cast<DWORD>(fresh.error().os_code()))) return std::move(fresh).error();
    }
    return false;  // taken each time it was free: someone else holds the name
}

}  // namespace ks::platform
