// The stand-in adapter table: the machine's network adapters kept as "adapters.json" under the
// stand-in root. Layout (tests read and edit it; editing it is how a test changes DNS behind the
// service's back):
//   {"adapters": [{"name": "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "description": "Ethernet",
//                  "operStatus": 1, "ifType": 6, "ipv6": true,
//                  "automaticDns": ["192.168.1.1"], "dnsIpv4": null, "dnsIpv6": null}]}
// "dnsIpv4"/"dnsIpv6" hold the statically set servers of each family, or null when the family
// takes its servers automatically ("automaticDns", what a router would hand out). The listing
// shows the IPv4 servers first, then the IPv6 ones. A missing file is a machine without adapters.
#pragma once

#include <filesystem>

#include "platform/adapters.h"

namespace ks::platform::standin {

class StandinAdapterTable final : public AdapterTable {
  public:
    explicit StandinAdapterTable(std::filesystem::path root);

    Result<AdapterListing> get_adapters_addresses(std::uint32_t flags, std::uint32_t& size,
                                                  std::vector<AdapterAddresses>& out) override;
    Result<void> set_interface_dns_settings(const Guid& interface_id,
                                            const DnsInterfaceSettings& settings) override;

    /// The bytes one adapter takes in the listing buffer (the system's record plus its strings and
    /// server entries), so that a large table meets the buffer-size retry as it would on Windows.
    static std::uint32_t listing_size(const AdapterAddresses& adapter, std::size_t description);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::filesystem::path lock_;
};

/// Reads the GUID out of an adapter name: its 32 hexadecimal digits, or nothing.
std::optional<Guid> guid_from_name(std::string_view name);

}  // namespace ks::platform::standin
