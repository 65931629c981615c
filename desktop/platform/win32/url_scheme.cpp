// The URL scheme's registration for the current user on Windows: four string values under
// HKEY_CURRENT_USER\Software\Classes\<scheme>, rewritten at every start. Every key opened is
// closed, also when a later step fails; nothing is ever removed.
#include <windows.h>

#include <string>

#include "core/constants.h"
#include "platform/platform.h"
#include "platform/win32/text.h"

namespace ksd::platform {
namespace {

// Creates the key when missing, else opens it for reading and writing.
ks::Result<void> open_key(HKEY parent, const std::wstring& path, const std::wstring& shown,
                          win32::UniqueKey& key) {
    const LSTATUS rc = ::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS)
        return win32::system_error("no se pudo abrir la clave " + win32::utf8(shown),
                                   static_cast<DWORD>(rc));
    return {};
}

// A REG_SZ value (empty name: the key's default value), overwriting what is there.
ks::Result<void> set_text(HKEY key, const wchar_t* name, const std::wstring& data,
                          const std::wstring& shown) {
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS rc =
        ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (rc != ERROR_SUCCESS)
        return win32::system_error(
            "no se pudo escribir el valor " + win32::utf8(shown) + "\\" +
                (*name ? win32::utf8(name) : std::string("(predeterminado)")),
            static_cast<DWORD>(rc));
    return {};
}

}  // namespace

ks::Result<void> register_url_scheme(std::string_view scheme, const std::filesystem::path& exe) {
    const std::wstring classes = L"Software\\Classes\\" + win32::wide(scheme);
    const std::wstring shown = L"HKEY_CURRENT_USER\\" + classes;
    const std::wstring program = exe.native();

    win32::UniqueKey root;
    if (auto ok = open_key(HKEY_CURRENT_USER, classes, shown, root); !ok) return ok;
    const std::wstring description = L"URL:" + win32::wide(constants::kIdentifier) + L" protocol";
    if (auto ok = set_text(root.get(), L"", description, shown); !ok) return ok;
    if (auto ok = set_text(root.get(), L"URL Protocol", L"", shown); !ok) return ok;

    win32::UniqueKey icon;
    if (auto ok = open_key(root.get(), L"DefaultIcon", shown + L"\\DefaultIcon", icon); !ok)
        return ok;
    if (auto ok = set_text(icon.get(), L"", program + L",0", shown + L"\\DefaultIcon"); !ok)
        return ok;

    win32::UniqueKey command;
    const std::wstring command_path = L"shell\\open\\command";
    if (auto ok = open_key(root.get(), command_path, shown + L"\\" + command_path, command); !ok)
        return ok;
    return set_text(command.get(), L"", L"\"" + program + L"\" \"%1\"",
                    shown + L"\\" + command_path);
}

}  // namespace ksd::platform
