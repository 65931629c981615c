// Opening URLs and showing files on Windows: the shell's default handler for a URL
// (ShellExecuteW), and Explorer with the file selected. Both need COM on the calling thread,
// which is a worker of the shell: it is set up and released around each call.
#include <windows.h>
// windows.h before the headers that build on it.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cctype>

#include "platform/platform.h"
#include "platform/win32/text.h"

namespace ksd::platform {
namespace {

// COM for the duration of one call, in the apartment the shell's calls expect.
class ComScope {
  public:
    ComScope()
        : ok_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool ok_;
};

// "scheme:" of two or more letters, so that neither a path ("C:\...") nor a bare name reaches
// the shell, which would run it.
bool has_url_scheme(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

ks::Result<void> open_with_default_handler(const std::string& url) {
    if (!has_url_scheme(url)) return ks::fail("no es una URL: " + url);
    ComScope com;
    const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
        nullptr, L"open", win32::wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are errors, most of them system error codes.
    if (result <= 32)
        return win32::system_error("no se pudo abrir " + url, static_cast<DWORD>(result));
    return {};
}

ks::Result<void> reveal_in_folder(const std::filesystem::path& item,
                                  const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::exists(item, ec))
        return ks::fail("no existe el archivo: " + win32::path_text(item));
    ComScope com;
    PIDLIST_ABSOLUTE folder_id = ::ILCreateFromPathW(folder.c_str());
    PIDLIST_ABSOLUTE item_id = ::ILCreateFromPathW(item.c_str());
    HRESULT hr = E_FAIL;
    if (folder_id && item_id) {
        PCUITEMID_CHILD selected[] = {::ILFindLastID(item_id)};
        hr = ::SHOpenFolderAndSelectItems(folder_id, 1, selected, 0);
    }
    if (item_id) ::ILFree(item_id);
    if (folder_id) ::ILFree(folder_id);
    if (SUCCEEDED(hr)) return {};
    // Without the selection, the folder itself.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
        return win32::system_error(
            "no se pudo mostrar " + win32::path_text(item) + " en su carpeta",
            static_cast<DWORD>(result));
    return {};
}

}  // namespace ksd::platform
