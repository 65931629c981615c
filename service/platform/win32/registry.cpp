/*
 * Reads and writes values under HKEY_LOCAL_MACHINE in its 64-bit view. The machine registry object
 * opens or creates a key by path and hands back a key object that owns the handle, and the key's
 * value reads, writes and deletes all act on that one handle. The key object closes its handle
 * when it is destroyed and cannot be copied, so each handle is closed exactly once. Failures carry
 * the system's status code through windows_error.
 */
#include "platform/registry.h"

#include <windows.h>

#include "platform/system_error.h"
#include "platform/win32/wide_text.h"

namespace ks::platform {
namespace {

class Win32RegistryKey final : public RegistryKey {
  public:
    // Takes ownership of an already open handle; the destructor closes it.
    explicit Win32RegistryKey(HKEY key) : key_(key) {}
    ~Win32RegistryKey() override { ::RegCloseKey(key_); }
    // Copying is deleted so two objects never close the same handle.
    Win32RegistryKey(const Win32RegistryKey&) = delete;
    Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

    Result<RegValue> query_value(std::string_view name) override {
        const std::wstring wname = win32::widen(name);
        // The value may grow between the size query and the read: ask again until it fits.
        for (;;) {
            DWORD type = 0;
            DWORD size = 0;
            // With a null data pointer this call only reports the type and the size in bytes.
            LSTATUS rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
            if (rc != ERROR_SUCCESS) return windows_error(static_cast<std::uint32_t>(rc));
            RegValue value;
            value.data.resize(size);
            rc = ::RegQueryValueExW(key_, wname.c_str(), nullptr, &type, value.data.data(), &size);
            // ERROR_MORE_DATA means the value grew past size since the first call, so both queries
            // run again.
            if (rc == ERROR_MORE_DATA) continue;
            if (rc != ERROR_SUCCESS) return windows_error(static_cast<std::uint32_t>(rc));
            // size now holds the bytes actually written, which is smaller than the first answer if
            // the value shrank in between.
            value.data.resize(size);
            value.type = static_cast<RegType>(type);
            return value;
        }
    }

    Result<void> set_value(std::string_view name, RegType type,
                           std::span<const std::uint8_t> data) override {
        // RegSetValueExW takes a DWORD length, so a larger span is refused instead of being cut
        // short by the cast.
        if (data.size() > MAXDWORD) return windows_error(ERROR_INVALID_PARAMETER);
        const LSTATUS rc =
            ::RegSetValueExW(key_, win32::widen(name).c_str(), 0, static_cast<DWORD>(type),
                             data.data(), static_cast<DWORD>(data.size()));
        if (rc != ERROR_SUCCESS) return windows_error(static_cast<std::uint32_t>(rc));
        return {};
    }

    Result<void> delete_value(std::string_view name) override {
        const LSTATUS rc = ::RegDeleteValueW(key_, win32::widen(name).c_str());
        if (rc != ERROR_SUCCESS) return windows_error(static_cast<std::uint32_t>(rc));
        return {};
    }

  private:
    HKEY key_;
};

class Win32MachineRegistry final : public MachineRegistry {
  public:
    Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path,
                                                    std::uint32_t access) override {
        HKEY key = nullptr;
        const LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, win32::widen(path).c_str(), 0,
                                             nullptr, REG_OPTION_NON_VOLATILE,
                                             access | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return windows_error(static_cast<std::uint32_t>(rc));
        // The new object takes over the handle and closes it when destroyed.
        return std::unique_ptr<RegistryKey>(new Win32RegistryKey(key));
    }

    Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path,
                                                  std::uint32_t access) override {
        HKEY key = nullptr;
        // Unlike create_key, a missing key is an error here, reported with the system's code.
        const LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::widen(path).c_str(), 0,
                                           access | KEY_WOW64_64KEY, &key);
        if (rc != ERROR_SUCCESS) return windows_error(static_cast<std::uint32_t>(rc));
        return std::unique_ptr<RegistryKey>(new Win32RegistryKey(key));
    }
};

}  // namespace

std::unique_ptr<MachineRegistry> open_machine_registry() {
    return std::make_unique<Win32MachineRegistry>();
}

}  // namespace ks::platform
