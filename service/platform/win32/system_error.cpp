/*
 * Turns Windows error codes into this layer's Error values. The message is the system's own text
 * with " (os error N)" added, and the cause comes from windows_error_cause. The native_ variants
 * take an int and go through the same Windows functions.
 */
#include "platform/system_error.h"

#include <windows.h>

#include "platform/win32/wide_text.h"
#include "platform/win_errors.h"

namespace ks::platform {

std::string native_error_message(int code) {
    return windows_error_message(static_cast<std::uint32_t>(code));
}

std::string windows_error_message(std::uint32_t code) {
    // The system's own text, in the system's language, without its trailing line break.
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into buffer, which
    // is then freed with LocalFree; a language of 0 lets the system choose.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // When the system has no text for the code, a fixed message carrying the number is used
    // instead.
    if (n == 0 || buffer == nullptr) return "Error del sistema " + std::to_string(code) + ".";
    std::wstring text(buffer, n);
    ::LocalFree(buffer);
    // Trailing line breaks and spaces are stripped: "Access is denied.\r\n" becomes "Access is
    // denied.".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return win32::narrow(text);
}

ErrorCause native_error_cause(int code) {
    return windows_error_cause(static_cast<std::uint32_t>(code));
}

std::string os_error_text(const std::string& message, long long code) {
    return message + " (os error " + std::to_string(code) + ")";
}

Error native_error(int code) {
    return Error(os_error_text(native_error_message(code), code), native_error_cause(code), code);
}

Error windows_error(std::uint32_t code) {
    return Error(os_error_text(windows_error_message(code), code), windows_error_cause(code),
                 static_cast<int>(code));
}

}  // namespace ks::platform
