// An owned Windows handle, and the identity of what two handles are open on: shared by the
// backend's file code.
#pragma once

#include <windows.h>

namespace ks::platform::win32 {

/// A handle closed when this object goes away (null and INVALID_HANDLE_VALUE hold nothing).
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(Handle&& other) noexcept : h(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(INVALID_HANDLE_VALUE); }
    explicit operator bool() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    /// Closes what is held and holds `handle` instead.
    void reset(HANDLE handle) {
        if (*this) ::CloseHandle(h);
        h = handle;
    }
    /// Gives the handle up to the caller.
    HANDLE release() {
        const HANDLE out = h;
        h = INVALID_HANDLE_VALUE;
        return out;
    }
};

/// Whether two open handles are on the same file: its volume and index.
inline bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    return ::GetFileInformationByHandle(a, &x) != 0 && ::GetFileInformationByHandle(b, &y) != 0 &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace ks::platform::win32
