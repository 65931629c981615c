// Keeping every active adapter's DNS on the local filter, with the family-filtering resolver as
// the second server, for IPv4 and IPv6.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/adapters.h"

namespace ks::protect {

/// Server texts as SetInterfaceDnsSettings takes them.
inline constexpr std::string_view kPinnedIpv4Servers = "127.0.0.1,1.1.1.3";
inline constexpr std::string_view kPinnedIpv6Servers = "::1,2606:4700:4700::1113";

/// An adapter kept by the listing: up, neither loopback nor tunnel, with a GUID name.
struct AdapterEntry {
    platform::Guid guid;
    /// Whether its first IPv4 DNS server is 127.0.0.1.
    bool pinned = false;
};

/// The kept adapters in the system's order, or "GetAdaptersAddresses falló (N)".
Result<std::vector<AdapterEntry>> list_adapters(platform::AdapterTable& table);

/// Sets one family's servers ("" gives the family back its automatic servers), or
/// "SetInterfaceDnsSettings falló (N)".
Result<void> set_adapter_dns_servers(platform::AdapterTable& table, const platform::Guid& guid,
                                     std::string_view servers, bool ipv6);

/// Pins every adapter that is not pinned; answers whether any adapter was changed, or the listing
/// error or the first IPv4 failure (adapters changed before it stay changed). IPv6 failures are
/// ignored: an adapter without IPv6 still counts as changed.
Result<bool> pin_adapter_dns(platform::AdapterTable& table);

/// The GUID held in an adapter name: its hexadecimal digits when exactly 32 remain.
std::optional<platform::Guid> guid_from_adapter_name(std::string_view name);

}  // namespace ks::protect
