// The stand-in machine registry: HKEY_LOCAL_MACHINE kept as "registry.json" under the stand-in
// root. Layout (tests read and edit it):
//   {"keys": {"SOFTWARE\\Policies\\Google\\Chrome": {"DnsOverHttpsMode":
//             {"type": "REG_SZ", "data": "6f006600660000000"}}}}
// Every key, parents included, is an entry of "keys"; a value's data is the hex of the bytes that
// Windows would store (UTF-16LE texts with their NUL, 4-byte little-endian DWORDs). Key paths and
// value names match without regard to ASCII case. Each call re-reads the file under a lock and
// writes it back through a rename, so a command process and the service may share it.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/registry.h"

namespace ks::platform::standin {

class StandinRegistry final : public MachineRegistry {
  public:
    explicit StandinRegistry(std::filesystem::path root);

    Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path,
                                                    std::uint32_t access) override;
    Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path,
                                                  std::uint32_t access) override;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::filesystem::path lock_;
};

}  // namespace ks::platform::standin
