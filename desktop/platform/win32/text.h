// UTF-8 <-> UTF-16 at the edge of the wide Win32 calls, and the system's error texts. Above the
// platform layer every text is UTF-8 and every path is made from UTF-8; the ANSI code page is
// never used.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ksd::platform::win32 {

/// UTF-16 from UTF-8; ill-formed input becomes U+FFFD.
std::wstring wide(std::string_view utf8);

/// UTF-8 from UTF-16; unpaired surrogates become U+FFFD.
std::string utf8(std::wstring_view units);

/// A path's text as UTF-8, for messages.
std::string path_text(const std::filesystem::path& path);

/// "<what>: <the system's message> (os error N)", carrying the code.
ks::Error system_error(const std::string& what, DWORD code);

/// The same for the calling thread's last error.
ks::Error last_error(const std::string& what);

/// Closes a registry key, a handle or a library with the object.
class UniqueKey {
  public:
    UniqueKey() = default;
    explicit UniqueKey(HKEY key) : key_(key) {}
    ~UniqueKey() {
        if (key_) ::RegCloseKey(key_);
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    HKEY get() const { return key_; }
    HKEY* put() { return &key_; }

  private:
    HKEY key_ = nullptr;
};

class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr) {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace ksd::platform::win32
