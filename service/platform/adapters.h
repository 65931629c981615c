// The network adapter table, shaped after IP Helper's GetAdaptersAddresses and
// SetInterfaceDnsSettings, so that the adapter-DNS routine above keeps the system's rules (the
// buffer-size retry, the adapter filter, the GUID read from the adapter name) in one place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ks::platform {

/// Address families as Windows numbers them.
inline constexpr std::uint16_t kAfInet = 2;
inline constexpr std::uint16_t kAfInet6 = 23;

/// GetAdaptersAddresses flags.
inline constexpr std::uint32_t kGaaFlagSkipAnycast = 0x2;
inline constexpr std::uint32_t kGaaFlagSkipMulticast = 0x4;

/// IF_OPER_STATUS and IFTYPE values the filter looks at.
inline constexpr std::uint32_t kIfOperStatusUp = 1;
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr std::uint32_t kIfTypeTunnel = 131;

/// One DNS server entry: the family and the address bytes (4 used for IPv4).
struct DnsServerAddress {
    std::uint16_t family = 0;
    std::array<std::uint8_t, 16> bytes{};
};

/// One adapter of the listing, in the fields the service reads.
struct AdapterAddresses {
    std::uint32_t oper_status = 0;
    std::uint32_t if_type = 0;
    /// The adapter name (the interface GUID in braces on Windows); none when the system gives none.
    std::optional<std::string> adapter_name;
    /// The DNS server list in the system's order, IPv4 and IPv6 mixed.
    std::vector<DnsServerAddress> dns_servers;
};

/// An interface GUID in its standard layout.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const Guid&) const = default;
};

/// Reads the 32 hexadecimal digits of a GUID text such as
/// "{6B29FC40-CA47-1067-B31D-00DD010662DA}" (other characters are skipped), or none when there
/// are not exactly 32.
std::optional<Guid> guid_from_text(std::string_view text);

/// DNS_INTERFACE_SETTINGS fields the service sets.
inline constexpr std::uint32_t kDnsInterfaceSettingsVersion1 = 1;
inline constexpr std::uint64_t kDnsSettingIpv6 = 0x1;
inline constexpr std::uint64_t kDnsSettingNameserver = 0x2;

struct DnsInterfaceSettings {
    std::uint32_t version = kDnsInterfaceSettingsVersion1;
    std::uint64_t flags = 0;
    /// Comma-separated server addresses; empty gives the family back its automatic servers.
    std::string name_server;
};

/// How a listing that did not fail ended: the two answers of GetAdaptersAddresses that are not
/// failures besides success.
enum class AdapterListing {
    listed,            ///< ERROR_SUCCESS: the adapters are in `out`
    buffer_too_small,  ///< ERROR_BUFFER_OVERFLOW: `size` now names the size needed
    no_adapters,       ///< ERROR_NO_DATA: the machine has no adapter
};

class AdapterTable {
  public:
    virtual ~AdapterTable() = default;
    /// GetAdaptersAddresses(AF_UNSPEC, flags) into a buffer of `size` bytes; any other answer
    /// is an error carrying the system's code.
    virtual Result<AdapterListing> get_adapters_addresses(std::uint32_t flags, std::uint32_t& size,
                                                          std::vector<AdapterAddresses>& out) = 0;
    /// SetInterfaceDnsSettings; a failure carries the system's code.
    virtual Result<void> set_interface_dns_settings(const Guid& interface_id,
                                                    const DnsInterfaceSettings& settings) = 0;
};

/// The machine's adapter table (the stand-in's file on Linux).
std::unique_ptr<AdapterTable> open_adapter_table();

}  // namespace ks::platform
