#include "platform/files.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/system_error.h"
#include "platform/win32/handle.h"
#include "platform/win32/private_security.h"
#include "platform/win32/wide_text.h"

namespace ks::platform {
namespace {

using win32::Handle;
using win32::same_file;

// Other handles may read, write and delete a data file while this one is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Security attributes that give a new file or folder the private protection.
SECURITY_ATTRIBUTES private_attributes(bool folder) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = win32::new_private_descriptor(folder);
    attributes.bInheritHandle = FALSE;
    return attributes;
}

Error last_error() {
    return os_error(static_cast<int>(::GetLastError()));
}

Result<void> write_all(HANDLE h, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (::WriteFile(h, p, chunk, &written, nullptr) == 0) return last_error();
        p += written;
        left -= written;
    }
    return {};
}

Result<void> close_checked(Handle& f) {
    if (::CloseHandle(f.release()) == 0) return last_error();
    return {};
}

// Opens one of the service's private files by path for `access`, creating it when missing, and
// never through a link: the name is opened as itself, and a symbolic link, junction or other
// name-surrogate reparse point in its place, or a folder, is refused. A new file is made with
// the private protection; an existing one is given it. `existed` tells which.
Result<Handle> open_private_file(const std::filesystem::path& path, DWORD access, bool& existed) {
    constexpr DWORD kAlso = READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES;
    SECURITY_ATTRIBUTES security = private_attributes(false);
    if (security.lpSecurityDescriptor == nullptr) return last_error();
    // Backup semantics only so that a folder in the file's place opens and is refused by name.
    Handle f{::CreateFileW(
        path.c_str(), access | kAlso, kShareAll, &security, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
        nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return last_error();
    existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (!existed) return f;

    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(f.h, FileAttributeTagInfo, &tag, sizeof tag) == 0)
        return last_error();
    const bool reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (reparse && IsReparseTagNameSurrogate(tag.ReparseTag))
        return fail("hay un enlace en el lugar del archivo");
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail("hay una carpeta en el lugar del archivo");
    if (reparse) {
        // A file whose data sits behind a reparse point (deduplicated, for one) is written
        // through its filter: opened again normally, and only if that is still the same file.
        Handle data{::CreateFileW(path.c_str(), access | kAlso, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (data.h == INVALID_HANDLE_VALUE) return last_error();
        if (!same_file(f.h, data.h)) return fail("hay un enlace en el lugar del archivo");
        f = std::move(data);
    }
    if (const DWORD code = win32::set_private_security(f.h, false); code != ERROR_SUCCESS)
        return os_error(static_cast<int>(code));
    return f;
}

// Gives the existing folder `dir` the private DACL through a handle on the name itself (a
// folder someone else made keeps no grant of theirs; its owner stays). A link at the name is
// refused, never followed. False when nothing is at the name.
Result<bool> protect_existing(const std::filesystem::path& dir) {
    Handle f{::CreateFileW(dir.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, kShareAll,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
        return os_error(static_cast<int>(code));
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(f.h, FileAttributeTagInfo, &tag, sizeof tag) == 0)
        return last_error();
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(tag.ReparseTag))
        return fail("hay un enlace en el lugar de la carpeta");
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return os_error(ERROR_DIRECTORY);
    if (const DWORD code = win32::set_private_security(f.h, true); code != ERROR_SUCCESS)
        return os_error(static_cast<int>(code));
    return true;
}

}  // namespace

DataDirDefaults data_dir_defaults() {
    return DataDirDefaults{"ProgramData", "C:\\ProgramData", '\\'};
}

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wname = win32::widen(name);
    const DWORD needed = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
    if (n >= needed) return std::nullopt;
    value.resize(n);
    // A value that is not valid UTF-16 (an unpaired surrogate) is not valid Unicode: the
    // caller treats it as unset.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const wchar_t c = value[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF)
                return std::nullopt;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return win32::narrow(value);
}

Error os_error(int code) {
    return windows_error(static_cast<std::uint32_t>(code));
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(win32::widen(text));
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Handle f{::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return last_error();
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(f.h, &size) == 0) return last_error();
    std::string out;
    out.resize(size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) : 0);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) out.resize(out.size() + 64 * 1024);  // the file may have grown
        const std::size_t room = out.size() - got;
        DWORD n = 0;
        if (::ReadFile(f.h, out.data() + got,
                       room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room), &n,
                       nullptr) == 0)
            return last_error();
        if (n == 0) break;
        got += n;
    }
    out.resize(got);
    return out;
}

Result<std::int64_t> modified_file_time(const std::filesystem::path& path) {
    // Not through the C runtime's stat, which cuts the time to whole seconds.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0)
        return last_error();
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    KS_TRY_ASSIGN(const bool existed, protect_existing(dir));
    if (existed) return {};
    // Parents that exist are not this program's to change; the missing ones are made private.
    std::vector<std::filesystem::path> missing{dir};
    for (auto p = dir.parent_path(); !p.empty(); p = p.parent_path()) {
        const DWORD attributes = ::GetFileAttributesW(p.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return os_error(ERROR_DIRECTORY);
            break;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            return os_error(static_cast<int>(code));
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    SECURITY_ATTRIBUTES security = private_attributes(true);
    if (security.lpSecurityDescriptor == nullptr) return last_error();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::CreateDirectoryW(it->c_str(), &security) != 0) continue;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
        // Made meanwhile by someone else: `dir` itself is checked as an existing one.
        if (*it == dir) KS_TRY(protect_existing(dir));
    }
    return {};
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    bool existed = false;
    KS_TRY_ASSIGN(auto f, open_private_file(path, GENERIC_WRITE, existed));
    // Truncated only now that the name is known to hold a file of its own.
    if (existed && ::SetEndOfFile(f.h) == 0) return last_error();
    KS_TRY(write_all(f.h, bytes));
    return close_checked(f);
}

Result<void> append_private_file(const std::filesystem::path& path, std::string_view bytes) {
    bool existed = false;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file, as a
    // whole, whatever other handles do meanwhile.
    KS_TRY_ASSIGN(auto f, open_private_file(path, FILE_APPEND_DATA | SYNCHRONIZE, existed));
    KS_TRY(write_all(f.h, bytes));
    return close_checked(f);
}

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        return last_error();
    return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    // Closing the handle releases the lock.
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
    bool existed = false;
    KS_TRY_ASSIGN(auto f, open_private_file(path, GENERIC_READ | GENERIC_WRITE, existed));
    OVERLAPPED at{};
    if (::LockFileEx(f.h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) == 0)
        return last_error();
    return FileLock(reinterpret_cast<long long>(f.release()));
}

}  // namespace ks::platform
