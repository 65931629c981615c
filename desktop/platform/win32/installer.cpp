// The program file and the updater's installer on Windows: the module's own path, and the
// verified installer started through the shell, so that Windows raises its elevation prompt for
// a package whose manifest asks for administrator rights (CreateProcessW refuses such a package
// with error 740).
#include <windows.h>
// windows.h before the headers that build on it.
#include <objbase.h>
#include <shellapi.h>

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
    // The shell may hand the start to extensions that are COM objects. The program calls this
    // on its user-interface thread, already a single-threaded apartment (the call below then
    // only counts one more use of it); any other caller gets one for the call.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the start has finished when the call returns (the program ends right after it).
    // FLAG_NO_UI: a failure, a refused elevation prompt included (ERROR_CANCELLED), comes back
    // as an error code instead of a message box of the shell's own.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.lpParameters = kPassiveArguments;
    info.nShow = SW_SHOWNORMAL;
    const bool started = ::ShellExecuteExW(&info) != FALSE;
    const DWORD code = started ? ERROR_SUCCESS : ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (!started) return win32::system_error("no se pudo iniciar " + win32::path_text(path), code);
    return {};
}

}  // namespace ksd::platform
