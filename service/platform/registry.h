// The machine-wide registry (HKEY_LOCAL_MACHINE), shaped after RegCreateKeyExW, RegOpenKeyExW,
// RegQueryValueExW, RegSetValueExW, RegDeleteValueW and RegCloseKey. Key paths and value names
// are UTF-8 here and compared without regard to ASCII case, as Windows does; value data is kept
// exactly as Windows stores it (texts in UTF-16LE with their terminating NUL, DWORDs in 4 bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ks::platform {

/// Registry value types (winnt.h numbering).
enum class RegType : std::uint32_t {
    none = 0,
    sz = 1,
    expand_sz = 2,
    binary = 3,
    dword = 4,
    dword_big_endian = 5,
    multi_sz = 7,
};

/// KEY_ALL_ACCESS.
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

/// A value as RegQueryValueExW returns it.
struct RegValue {
    RegType type = RegType::none;
    std::vector<std::uint8_t> data;
};

/// An open key; destroying it closes it (RegCloseKey).
class RegistryKey {
  public:
    virtual ~RegistryKey() = default;
    /// RegQueryValueExW. A missing value fails with code 2.
    virtual Result<RegValue> query_value(std::string_view name) = 0;
    /// RegSetValueExW: creates or replaces the value.
    virtual Result<void> set_value(std::string_view name, RegType type,
                                   std::span<const std::uint8_t> data) = 0;
    /// RegDeleteValueW. A missing value fails with code 2.
    virtual Result<void> delete_value(std::string_view name) = 0;
};

/// HKEY_LOCAL_MACHINE in the 64-bit view. Every error carries its Windows code (os_code()).
class MachineRegistry {
  public:
    virtual ~MachineRegistry() = default;
    /// RegCreateKeyExW(REG_OPTION_NON_VOLATILE): opens the key, creating it and its missing
    /// parents.
    virtual Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path,
                                                            std::uint32_t access) = 0;
    /// RegOpenKeyExW: opens an existing key; a missing key fails with code 2.
    virtual Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path,
                                                          std::uint32_t access) = 0;
};

/// The machine's registry (the stand-in's file on Linux).
std::unique_ptr<MachineRegistry> open_machine_registry();

}  // namespace ks::platform
