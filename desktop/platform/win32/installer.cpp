// The program file and the updater's installer on Windows: the module's own path, and
// CreateProcessW of the verified installer with the install mode's arguments (no shell).
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/text.h"

namespace ksd::platform {
namespace {

// The NSIS installer's passive mode: progress only, no questions.
constexpr wchar_t kPassiveArguments[] = L"/P";

// The path without the extended-length prefix ("\\?\C:\..." -> "C:\...", "\\?\UNC\h\s" ->
// "\\h\s"), the form a user and the registry expect.
std::wstring ordinary_form(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

}  // namespace

std::string_view installer_type() {
    return "nsis";
}

ks::Result<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return win32::last_error("no se encontró la ruta del programa");
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(ordinary_form(buffer));
        }
        if (buffer.size() >= 32768) return ks::fail("la ruta del programa es demasiado larga");
        buffer.resize(buffer.size() * 2);
    }
}

ks::Result<void> start_installer(const std::filesystem::path& path) {
    // A Windows path cannot hold a double quote, so quoting it is enough.
    std::wstring command = L"\"" + path.native() + L"\" " + kPassiveArguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return win32::last_error("no se pudo iniciar " + win32::path_text(path));
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

}  // namespace ksd::platform
