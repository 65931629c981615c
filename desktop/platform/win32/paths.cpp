// The user's folders on Windows: the local application-data folder (not roaming: cookies and the
// web view's data belong to this PC) and the user's temporary folder.
#include "platform/paths.h"

#include <windows.h>
// windows.h before the headers that build on it.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/win32/text.h"

namespace ksd::platform {
namespace {

std::filesystem::path local_app_data() {
    PWSTR found = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &found))) {
        std::filesystem::path dir(found);
        ::CoTaskMemFree(found);
        return dir;
    }
    if (found) ::CoTaskMemFree(found);
    // A profile without the known folder (a broken one): the variable the system sets for it.
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) return std::filesystem::path(std::wstring(buffer, n));
    return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path user_data_dir() {
    return local_app_data();
}

std::filesystem::path user_cache_dir() {
    return local_app_data();
}

ks::Result<std::filesystem::path> user_runtime_dir() {
    // The single instance uses named objects here; this is only the user's temporary folder.
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return ks::fail("no se encontró la carpeta temporal: " + ec.message());
    return dir;
}

std::string current_dir_text() {
    // std::filesystem's UTF-8 conversion throws on an unpaired surrogate (NTFS allows one in a
    // name); the system's converter replaces it.
    DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer;
    while (size > buffer.size()) {
        buffer.resize(size);
        size = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (size == 0) return {};
    }
    buffer.resize(size);
    return win32::utf8(buffer);
}

}  // namespace ksd::platform
