// Taking back the entries of a data folder that a standard user made first (and so owns, with
// full control as its creator) or filled with junctions. The walk holds the folder's handle and
// works relative to handles from there on: each folder is listed through its own handle, each
// child opened relative to its parent's handle as itself (a reparse point is never followed), and
// removals and renames are made on handles too. Whoever kept a handle from before and swaps a
// junction in for a folder once it is protected moves nothing of the walk: it never re-walks a
// path. The privileges that let the walk take another user's entries are enabled only while it
// runs.
#include <windows.h>
// windows.h first: these need its types.
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"

namespace ks::platform {
namespace {

// Deep enough for the data folder ("listas" is one level down). A deeper tree was not made by
// this service and is left unwalked: inside a protected folder nobody else reaches it anyway.
constexpr int kMaxDepth = 8;
// Tries at a free name for a copy before giving up (a name is taken only by a leftover).
constexpr int kCopyNameTries = 16;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What taking an entry back needs: its protection and owner, its attributes, and its listing
// (a folder) or content (a file with a second name is copied). The backup and restore
// privileges grant these whatever the entry's DACL says.
constexpr ACCESS_MASK kTakeAccess =
    READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | FILE_READ_DATA;
constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr ACCESS_MASK kCopyAccess =
    FILE_GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES;

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(Handle&& other) noexcept : h(other.h) { other.h = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(INVALID_HANDLE_VALUE); }
    void reset(HANDLE handle) {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
        h = handle;
    }
    explicit operator bool() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

Error code_error(DWORD code) {
    return os_error(static_cast<int>(code));
}

bool is_gone(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Enables the privileges that taking another user's entries needs (SYSTEM and the
// Administrators hold them disabled) for the life of this object, then puts back the state they
// had. Best effort: without them, the steps of the walk fail with the system's code.
class TakeBackPrivileges {
  public:
    TakeBackPrivileges() {
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                               &token_) == 0) {
            token_ = nullptr;
            return;
        }
        Privileges wanted{};
        for (const wchar_t* name :
             {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege", L"SeBackupPrivilege"}) {
            if (::LookupPrivilegeValueW(nullptr, name, &wanted.entries[wanted.count].Luid) == 0)
                continue;
            wanted.entries[wanted.count++].Attributes = SE_PRIVILEGE_ENABLED;
        }
        // The previous state lists only the privileges this call changed.
        DWORD size = 0;
        adjusted_ = ::AdjustTokenPrivileges(token_, FALSE, wanted.get(), sizeof previous_,
                                            previous_.get(), &size) != 0;
    }
    ~TakeBackPrivileges() {
        if (adjusted_ && previous_.count > 0)
            ::AdjustTokenPrivileges(token_, FALSE, previous_.get(), 0, nullptr, nullptr);
        if (token_ != nullptr) ::CloseHandle(token_);
    }
    TakeBackPrivileges(const TakeBackPrivileges&) = delete;
    TakeBackPrivileges& operator=(const TakeBackPrivileges&) = delete;

  private:
    // TOKEN_PRIVILEGES with room for the three.
    struct Privileges {
        DWORD count = 0;
        LUID_AND_ATTRIBUTES entries[3];
        TOKEN_PRIVILEGES* get() { return reinterpret_cast<TOKEN_PRIVILEGES*>(this); }
    };
    HANDLE token_ = nullptr;
    bool adjusted_ = false;
    Privileges previous_{};
};

// Opens `name` relative to the open folder `parent`, as itself (a reparse point is not
// followed), with backup intent so the privileges above grant the access. Returns
// ERROR_SUCCESS or the system's code.
DWORD open_relative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, Handle& out,
                    ULONG disposition = FILE_OPEN, ULONG options = 0,
                    PSECURITY_DESCRIPTOR security = nullptr, ULONG share = kShareAll) {
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, security);
    IO_STATUS_BLOCK io{};
    HANDLE opened = nullptr;
    const ULONG how = FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT |
                      FILE_OPEN_REPARSE_POINT | options;
    const NTSTATUS status =
        ::NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr,
                       FILE_ATTRIBUTE_NORMAL, share, disposition, how, nullptr, 0);
    if (!NT_SUCCESS(status)) return ::RtlNtStatusToDosError(status);
    out.reset(opened);
    return ERROR_SUCCESS;
}

// What an open entry is, by its own handle.
struct EntryInfo {
    enum Kind { file, folder, dataless } kind = file;
    DWORD attributes = 0;
    DWORD links = 1;
};

Result<EntryInfo> describe(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) == 0 ||
        ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) == 0)
        return code_error(::GetLastError());
    EntryInfo info;
    info.attributes = tag.FileAttributes;
    info.links = standard.NumberOfLinks;
    // A link, junction or other name surrogate, and a device, hold none of the service's data.
    // A reparse point that holds data (a deduplicated or compressed file) is a file.
    const bool surrogate = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                           IsReparseTagNameSurrogate(tag.ReparseTag);
    if (surrogate || (tag.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
        info.kind = EntryInfo::dataless;
    else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        info.kind = EntryInfo::folder;
    return info;
}

// Deletes the entry open as `entry` (the link itself for a link, never its target), through the
// same entry opened once more for deleting (opened without that right first, so that a file
// someone holds without delete sharing can still be taken).
Result<void> remove_entry(HANDLE entry, const EntryInfo& info) {
    Handle removing(::ReOpenFile(entry, kRemoveAccess, kShareAll,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!removing) return code_error(::GetLastError());
    if ((info.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = info.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        (void)::SetFileInformationByHandle(removing.h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(removing.h, FileDispositionInfo, &disposition,
                                     sizeof disposition) == 0)
        return code_error(::GetLastError());
    return {};
}

Result<void> copy_content(HANDLE from, HANDLE to) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0)
            return code_error(::GetLastError());
        if (got == 0) return {};
        for (DWORD at = 0; at < got;) {
            DWORD written = 0;
            if (::WriteFile(to, buffer.data() + at, got - at, &written, nullptr) == 0)
                return code_error(::GetLastError());
            at += written;
        }
    }
}

// Renames the open file `file` onto `name` in the open folder `parent`, replacing what is
// there. Through the native call: it takes a name relative to the folder's handle as it is.
Result<void> rename_onto(HANDLE file, HANDLE parent, std::wstring_view name) {
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes +
                                      sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = parent;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, name.data(), bytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtSetInformationFile(
        file, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
    if (!NT_SUCCESS(status)) return code_error(::RtlNtStatusToDosError(status));
    return {};
}

// Gives `name` a file of its own: the content of the file open as `entry` (which has another
// name elsewhere) goes into a new private file beside it, created exclusively relative to the
// folder and flushed, which is then renamed onto `name`, relative to the folder too. The other
// name keeps the file as it was. `entry` is closed before the rename, which an open target
// would refuse.
Result<void> break_second_name(HANDLE parent, const std::wstring& name, Handle& entry,
                               const EntryInfo& info) {
    // A file whose data sits behind a reparse point is read through its filter, not as itself.
    Handle followed;
    HANDLE source = entry.h;
    if ((info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        followed.reset(::ReOpenFile(entry.h, FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShareAll, 0));
        if (!followed) return code_error(::GetLastError());
        source = followed.h;
    }

    Handle copy;
    for (int attempt = 0; !copy; ++attempt) {
        const std::wstring temp = name + L".copia-" + std::to_wstring(::GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(attempt);
        const DWORD code =
            open_relative(parent, temp, kCopyAccess, copy, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                          win32::new_private_descriptor(false), 0);
        if (code == ERROR_SUCCESS) break;
        if ((code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) ||
            attempt + 1 >= kCopyNameTries)
            return code_error(code);
    }
    Result<void> done = copy_content(source, copy.h);
    if (done && ::FlushFileBuffers(copy.h) == 0) done = code_error(::GetLastError());
    followed.reset(INVALID_HANDLE_VALUE);
    entry.reset(INVALID_HANDLE_VALUE);
    if (done) done = rename_onto(copy.h, parent, name);
    if (!done) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        (void)::SetFileInformationByHandle(copy.h, FileDispositionInfo, &disposition,
                                           sizeof disposition);
    }
    return done;
}

// Takes an entry that is not a folder, open as `entry`: a file gets the private protection (or,
// with a second name, a copy of its own); a link or device is removed, as it holds no data of
// ours.
Result<void> take_file(HANDLE parent, const std::wstring& name, Handle& entry,
                       const EntryInfo& info) {
    if (info.kind == EntryInfo::dataless) return remove_entry(entry.h, info);
    if (info.links > 1) return break_second_name(parent, name, entry, info);
    if (const DWORD code = win32::set_private_security(entry.h, false, true); code != ERROR_SUCCESS)
        return code_error(code);
    return {};
}

// The walk's first failure; the walk goes on past each.
struct Failures {
    std::optional<Error> first;
    void add(const std::wstring& entry, Error error) {
        if (first) return;
        first = entry.empty() ? std::move(error) : std::move(error).context(win32::narrow(entry));
    }
};

std::wstring child_of(const std::wstring& entry, const std::wstring& name) {
    return entry.empty() ? name : entry + L"\\" + name;
}

// The names in the folder open as `dir`, read through its handle.
Result<std::vector<std::wstring>> names_in(HANDLE dir) {
    std::vector<std::wstring> names;
    // Aligned for the records' 64-bit fields.
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
    for (bool first = true;; first = false) {
        if (::GetFileInformationByHandleEx(
                dir, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(LONGLONG))) == 0) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NO_MORE_FILES) return names;
            return code_error(code);
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t at = 0;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
            std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (record->NextEntryOffset == 0) break;
            at += record->NextEntryOffset;
        }
    }
}

void take_folder(HANDLE dir, const std::wstring& entry, int depth, Failures& failures);

// Takes the child `name` of the open folder `parent`, whatever it is.
void take_child(HANDLE parent, const std::wstring& name, const std::wstring& entry, int depth,
                Failures& failures) {
    Handle child;
    if (const DWORD code = open_relative(parent, name, kTakeAccess, child); code != ERROR_SUCCESS) {
        if (!is_gone(code)) failures.add(entry, code_error(code));
        return;
    }
    auto info = describe(child.h);
    if (!info) return failures.add(entry, std::move(info).error());
    if (info->kind == EntryInfo::folder) {
        if (depth <= kMaxDepth) take_folder(child.h, entry, depth, failures);
        return;
    }
    if (auto taken = take_file(parent, name, child, *info); !taken)
        failures.add(entry, std::move(taken).error());
}

// Protects the open folder `dir` and takes everything in it.
void take_folder(HANDLE dir, const std::wstring& entry, int depth, Failures& failures) {
    if (const DWORD code = win32::set_private_security(dir, true, true); code != ERROR_SUCCESS)
        failures.add(entry, code_error(code));
    // Read the names first, then act on them: removing entries while listing may skip some.
    auto names = names_in(dir);
    if (!names) return failures.add(entry, std::move(names).error());
    for (const std::wstring& name : *names)
        take_child(dir, name, child_of(entry, name), depth + 1, failures);
}

// Takes one kept entry of the open data folder `dir`: a file's name (`folder_name` false) or a
// folder taken whole. An entry of the other kind that may hold data is left alone and reported.
void take_kept_entry(HANDLE dir, const std::wstring& name, bool folder_name, Failures& failures) {
    Handle entry;
    if (const DWORD code = open_relative(dir, name, kTakeAccess, entry); code != ERROR_SUCCESS) {
        if (!is_gone(code)) failures.add(name, code_error(code));
        return;
    }
    auto info = describe(entry.h);
    if (!info) return failures.add(name, std::move(info).error());
    if (info->kind == EntryInfo::folder) {
        // A folder in a file's place may hold anyone's files: left alone.
        if (!folder_name) return failures.add(name, fail("es una carpeta, no un archivo"));
        return take_folder(entry.h, name, 1, failures);
    }
    // A file in a folder's place holds data, maybe someone else's: left alone.
    if (folder_name && info->kind == EntryInfo::file)
        return failures.add(name, fail("no es una carpeta"));
    if (auto taken = take_file(dir, name, entry, *info); !taken)
        failures.add(name, std::move(taken).error());
}

// Takes the kept entries of the open data folder `dir`; nothing else in it is looked at.
TakeBackOutcome take_kept(HANDLE dir, const KeptEntries& kept) {
    Failures failures;
    if (const DWORD code = win32::set_private_security(dir, true, true); code != ERROR_SUCCESS)
        failures.add(L"", code_error(code));
    for (const std::string_view name : kept.files)
        take_kept_entry(dir, win32::widen(name), false, failures);
    for (const std::string_view name : kept.folders)
        take_kept_entry(dir, win32::widen(name), true, failures);
    return TakeBackOutcome{std::move(failures.first)};
}

HANDLE open_by_path(const std::filesystem::path& path, DWORD access) {
    return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opens the data folder by its path as itself, making it (private) when it is missing.
Result<void> open_or_make(const std::filesystem::path& dir, Handle& folder) {
    constexpr DWORD kFolderAccess = kTakeAccess | FILE_TRAVERSE | SYNCHRONIZE;
    folder.reset(open_by_path(dir, kFolderAccess));
    if (folder) return {};
    const DWORD code = ::GetLastError();
    if (!is_gone(code)) return code_error(code);
    KS_TRY(create_private_dirs(dir));
    folder.reset(open_by_path(dir, kFolderAccess));
    if (!folder) return code_error(::GetLastError());
    return {};
}

}  // namespace

Result<TakeBackOutcome> make_private_tree(const std::filesystem::path& dir,
                                          const KeptEntries& kept) {
    // An empty name is the current folder, which is not this service's to take.
    if (dir.empty()) return TakeBackOutcome{};
    TakeBackPrivileges privileges;
    Handle folder;
    KS_TRY(open_or_make(dir, folder));
    KS_TRY_ASSIGN(auto info, describe(folder.h));
    if (info.kind == EntryInfo::dataless) {
        // The folder's own name is a junction or link: remove it, never what it names, and
        // make a private folder in its place.
        KS_TRY(remove_entry(folder.h, info));
        folder.reset(INVALID_HANDLE_VALUE);
        KS_TRY(open_or_make(dir, folder));
        KS_TRY_ASSIGN(info, describe(folder.h));
    }
    if (info.kind != EntryInfo::folder) return code_error(ERROR_DIRECTORY);
    return take_kept(folder.h, kept);
}

}  // namespace ks::platform
