// Taking back a data folder that a standard user made first (and so owns, with full control as
// its creator) or filled with junctions. Every entry is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT), never through a link; the folder is protected before what is
// in it, so nobody without an earlier handle can add entries behind the walk.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32/private_security.h"

namespace ks::platform {

namespace {

// Deep enough for the data folder ("listas" is one level down). A deeper tree was not made by
// this service and is left unwalked: inside a protected folder nobody else reaches it anyway.
constexpr int kMaxDepth = 8;

// Open as the entry itself, with what taking it back needs (and, for an entry to remove, what
// removing it needs); the backup and restore privileges (enabled below) grant these whatever
// the entry's DACL says.
constexpr DWORD kTakeAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;
constexpr DWORD kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(INVALID_HANDLE_VALUE); }
    void reset(HANDLE handle) {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = handle;
    }
};

Error code_error(DWORD code) {
    return os_error(static_cast<int>(code));
}

// Taking ownership of another user's entry needs these; SYSTEM and the Administrators hold
// them disabled. Best effort: without them, the steps below fail with the system's code.
void enable_take_privileges() {
    static const bool done = [] {
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                               &token) == 0)
            return false;
        for (const wchar_t* name :
             {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege", L"SeBackupPrivilege"}) {
            TOKEN_PRIVILEGES privileges{};
            privileges.PrivilegeCount = 1;
            privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
            if (::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) != 0)
                ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        }
        ::CloseHandle(token);
        return true;
    }();
    (void)done;
}

HANDLE open_entry(const std::filesystem::path& path, DWORD access = kTakeAccess) {
    return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Deletes an entry, opened anew as itself: the link itself for a link, never its target.
Result<void> remove_entry(const std::filesystem::path& path,
                          const BY_HANDLE_FILE_INFORMATION& info) {
    Handle entry(open_entry(path, kRemoveAccess));
    if (entry.h == INVALID_HANDLE_VALUE) return code_error(::GetLastError());
    const HANDLE h = entry.h;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        (void)::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) == 0)
        return code_error(::GetLastError());
    return {};
}

Result<std::vector<std::wstring>> names_in(const std::filesystem::path& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = (dir / L"*").wstring();
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return names;
        return code_error(code);
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &found) != 0);
    const DWORD code = ::GetLastError();
    ::FindClose(find);
    if (code != ERROR_NO_MORE_FILES) return code_error(code);
    return names;
}

constexpr DWORD kLinkLike = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

Result<void> take_folder(const std::filesystem::path& dir, HANDLE h, int depth) {
    if (const DWORD code = win32::set_private_security(h, true, true); code != ERROR_SUCCESS)
        return code_error(code);
    KS_TRY_ASSIGN(auto names, names_in(dir));
    for (const std::wstring& name : names) {
        const std::filesystem::path path = dir / name;
        Handle entry(open_entry(path));
        if (entry.h == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) continue;
            return code_error(code);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(entry.h, &info) == 0) return code_error(::GetLastError());
        const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link_like = (info.dwFileAttributes & kLinkLike) != 0;
        if (!link_like && is_folder) {
            if (depth >= kMaxDepth) continue;
            KS_TRY(take_folder(path, entry.h, depth + 1));
            continue;
        }
        if (!link_like && info.nNumberOfLinks == 1) {
            if (const DWORD code = win32::set_private_security(entry.h, false, true);
                code != ERROR_SUCCESS)
                return code_error(code);
            continue;
        }
        // A symbolic link, junction or other reparse point, or a second name of a file
        // elsewhere.
        entry.reset(INVALID_HANDLE_VALUE);
        KS_TRY(remove_entry(path, info));
    }
    return {};
}

// Opens the folder as itself, making it (private) when it is missing.
Result<void> open_or_make(const std::filesystem::path& dir, Handle& folder) {
    folder.reset(open_entry(dir));
    if (folder.h != INVALID_HANDLE_VALUE) return {};
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return code_error(code);
    KS_TRY(create_private_dirs(dir));
    folder.reset(open_entry(dir));
    if (folder.h == INVALID_HANDLE_VALUE) return code_error(::GetLastError());
    return {};
}

}  // namespace

Result<void> make_private_tree(const std::filesystem::path& dir) {
    // An empty name is the current folder, which is not this service's to take.
    if (dir.empty()) return {};
    enable_take_privileges();
    Handle folder;
    KS_TRY(open_or_make(dir, folder));
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(folder.h, &info) == 0) return code_error(::GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // The folder's own name is a junction or link: remove it, never what it names, and
        // make a private folder in its place.
        folder.reset(INVALID_HANDLE_VALUE);
        KS_TRY(remove_entry(dir, info));
        KS_TRY(open_or_make(dir, folder));
        if (::GetFileInformationByHandle(folder.h, &info) == 0) return code_error(::GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return code_error(ERROR_DIRECTORY);
    return take_folder(dir, folder.h, 0);
}

}  // namespace ks::platform
