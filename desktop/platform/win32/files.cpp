// Owner-only folders and atomic writes on Windows: a protected DACL that grants the user full
// control (nothing inherited from the parent) and, for an installer, the system's administrators
// read and run access; a temporary file beside the target, flushed, then MoveFileExW over it
// (the move keeps the file's own DACL).
#include "platform/files.h"

#include <windows.h>
// windows.h before the headers that build on it.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <random>
#include <string>

#include "platform/win32/text.h"

namespace ksd::platform {
namespace {

struct LocalFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// The current user's SID as text ("S-1-5-21-...").
ks::Result<std::wstring> user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return win32::last_error("no se pudo leer el usuario del proceso");
    win32::UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : sizeof(TOKEN_USER));
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return win32::last_error("no se pudo leer el usuario del proceso");
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return win32::last_error("no se pudo leer el usuario del proceso");
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// What SYSTEM and Administrators get on an installer and its folder: read, list, traverse and
// run (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), never write or delete.
constexpr wchar_t kAdministratorsReadAndRun[] = L"(A;;FRFX;;;SY)(A;;FRFX;;;BA)";

// A security descriptor whose protected DACL (nothing inherited from the parent) gives the user
// full control, and the system's administrators read and run access when `administrators`;
// `inherit` passes the user's grant on to what a folder holds.
ks::Result<SecurityDescriptor> private_descriptor(bool inherit, bool administrators) {
    auto sid = user_sid();
    if (!sid) return std::move(sid).error();
    std::wstring sddl =
        std::wstring(L"D:P(A;") + (inherit ? L"OICI" : L"") + L";FA;;;" + sid.value() + L")";
    if (administrators) sddl += kAdministratorsReadAndRun;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr))
        return win32::last_error("no se pudo preparar la protección del archivo");
    return SecurityDescriptor(sd);
}

ks::Result<SecurityDescriptor> owner_only(bool inherit) {
    return private_descriptor(inherit, false);
}

std::wstring random_suffix() {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::wstring out;
    for (int i = 0; i < 8; ++i)
        out += L"0123456789abcdef"[digit(random)];
    return out;
}

}  // namespace

ks::Result<void> ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return ks::fail("no se pudo crear la carpeta " + win32::path_text(dir) + ": " +
                        ec.message());
    if (!std::filesystem::is_directory(dir, ec))
        return ks::fail("no se pudo crear la carpeta " + win32::path_text(dir) +
                        ": existe y no es una carpeta");
    auto sd = owner_only(true);
    if (!sd) return std::move(sd).error();
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd.value().get(), &present, &dacl, &defaulted);
    std::wstring name = dir.native();
    const DWORD rc =
        ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS)
        return win32::system_error("no se pudo proteger la carpeta " + win32::path_text(dir), rc);
    return {};
}

ks::Result<std::filesystem::path> make_private_temp_dir(const std::filesystem::path& parent,
                                                        std::string_view prefix,
                                                        FolderAccess access) {
    auto sd = private_descriptor(true, access == FolderAccess::installer);
    if (!sd) return std::move(sd).error();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.value().get(), FALSE};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto dir = parent / (win32::wide(prefix) + random_suffix());
        if (::CreateDirectoryW(dir.c_str(), &attributes)) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return win32::last_error("no se pudo crear una carpeta en " + win32::path_text(parent));
    }
    return ks::fail("no se pudo crear una carpeta en " + win32::path_text(parent));
}

ks::Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const char> data,
                                   FileAccess access) {
    SecurityDescriptor sd;
    if (access != FileAccess::readable_by_all) {
        auto made = private_descriptor(false, access == FileAccess::installer);
        if (!made) return std::move(made).error();
        sd = std::move(made).value();
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.get(), FALSE};
    const std::wstring tmp = path.native() + L".tmp-" + random_suffix();
    const std::string what = "no se pudo escribir " + win32::path_text(path);
    win32::UniqueHandle file(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0,
                                           sd ? &attributes : nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return win32::last_error(what);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        ok = ::WriteFile(file.get(), data.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && ::FlushFileBuffers(file.get());
    DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
    file.reset();
    if (ok && !::MoveFileExW(tmp.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        code = ::GetLastError();
    }
    if (!ok) {
        ::DeleteFileW(tmp.c_str());
        return win32::system_error(what, code);
    }
    return {};
}

}  // namespace ksd::platform
