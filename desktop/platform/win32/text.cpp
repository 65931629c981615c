/*
 * Converts between UTF-8 and UTF-16 with the system's converters and turns a system error code
 * into a ks::Error that carries the system's own message. Each conversion runs in two passes: a
 * first call with no buffer measures the output, and a second call writes into a string of exactly
 * that size. path_text and last_error only build on utf8 and system_error.
 */
#include "platform/win32/text.h"

namespace ksd::platform::win32 {

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // With no output buffer the call returns the number of UTF-16 units needed; a result of 0
    // means the conversion failed, and the function then returns an empty string.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string utf8(std::wstring_view units) {
    if (units.empty()) return {};
    const int size = static_cast<int>(units.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, units.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, units.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string path_text(const std::filesystem::path& path) {
    return utf8(path.native());
}

ks::Error system_error(const std::string& what, DWORD code) {
    // The system's own text, in the system's language, without its trailing line break.
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    // Example: "Access is denied.\r\n" is trimmed to "Access is denied", so the message does not
    // end with a dot before " (os error 5)".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    // A code the system has no text for gets a fixed fallback, so the message never has an empty
    // part after the colon.
    const std::string message = text.empty() ? "error del sistema" : utf8(text);
    return ks::fail(what + ": " + message + " (os error " + std::to_string(code) + ")",
                    static_cast<int>(code));
}

ks::Error last_error(const std::string& what) {
    return system_error(what, ::GetLastError());
}

}  // namespace ksd::platform::win32
