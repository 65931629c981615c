/*
 * Finds the active network adapters and points their DNS at fixed servers. list_adapters reads the
 * adapter table and keeps each adapter that is up, is neither loopback nor tunnel, and has a name
 * that parses as a GUID, marking it pinned when its first IPv4 DNS server is 127.0.0.1.
 * pin_adapter_dns then sets the IPv4 and IPv6 server lists on every adapter not yet pinned,
 * through set_adapter_dns_servers, and reports whether it changed any.
 */
#include "protect/adapter_dns.h"

#include <string>

namespace ks::protect {

namespace {
constexpr std::uint32_t kInitialBufferSize = 32768;
}

std::optional<platform::Guid> guid_from_adapter_name(std::string_view name) {
    return platform::guid_from_text(name);
}

Result<std::vector<AdapterEntry>> list_adapters(platform::AdapterTable& table) {
    std::uint32_t size = kInitialBufferSize;
    std::vector<platform::AdapterAddresses> adapters;
    Result<platform::AdapterListing> listing = platform::AdapterListing::buffer_too_small;
    // The table may grow between calls: ask again with the size it names for as long as it does.
    do {
        listing = table.get_adapters_addresses(
            platform::kGaaFlagSkipAnycast | platform::kGaaFlagSkipMulticast, size, adapters);
    } while (listing && *listing == platform::AdapterListing::buffer_too_small);
    if (!listing) {
        return fail("GetAdaptersAddresses falló (" + std::to_string(listing.error().os_code()) +
                    ")");
    }
    // No adapters at all counts as success, with an empty list.
    if (*listing == platform::AdapterListing::no_adapters) return std::vector<AdapterEntry>{};

    std::vector<AdapterEntry> out;
    for (const auto& a : adapters) {
        if (a.oper_status != platform::kIfOperStatusUp) continue;
        if (a.if_type == platform::kIfTypeSoftwareLoopback || a.if_type == platform::kIfTypeTunnel)
            continue;
        if (!a.adapter_name) continue;
        auto guid = guid_from_adapter_name(*a.adapter_name);
        if (!guid) continue;
        AdapterEntry entry{*guid, false};
        // Only the first IPv4 server decides and IPv6 entries are skipped; an adapter with no IPv4
        // server stays unpinned.
        for (const auto& server : a.dns_servers) {
            if (server.family != platform::kAfInet) continue;
            entry.pinned = server.bytes[0] == 127 && server.bytes[1] == 0 && server.bytes[2] == 0 &&
                           server.bytes[3] == 1;
            break;
        }
        out.push_back(entry);
    }
    return out;
}

Result<void> set_adapter_dns_servers(platform::AdapterTable& table, const platform::Guid& guid,
                                     std::string_view servers, bool ipv6) {
    platform::DnsInterfaceSettings settings;
    settings.version = platform::kDnsInterfaceSettingsVersion1;
    // The IPv6 flag makes the same call set the IPv6 server list instead of the IPv4 one.
    settings.flags = platform::kDnsSettingNameserver | (ipv6 ? platform::kDnsSettingIpv6 : 0);
    settings.name_server = std::string(servers);
    if (auto set = table.set_interface_dns_settings(guid, settings); !set) {
        return fail("SetInterfaceDnsSettings falló (" + std::to_string(set.error().os_code()) +
                    ")");
    }
    return {};
}

Result<bool> pin_adapter_dns(platform::AdapterTable& table) {
    KS_TRY_ASSIGN(auto adapters, list_adapters(table));
    bool changed = false;
    for (const auto& adapter : adapters) {
        if (adapter.pinned) continue;
        // An IPv4 failure stops the whole run; the IPv6 result is dropped, so an adapter that
        // refuses IPv6 still counts as changed.
        KS_TRY(set_adapter_dns_servers(table, adapter.guid, kPinnedIpv4Servers, false));
        (void)set_adapter_dns_servers(table, adapter.guid, kPinnedIpv6Servers, true);
        changed = true;
    }
    // True when at least one adapter was rewritten, false when all were already pinned or none
    // qualified.
    return changed;
}

}  // namespace ks::protect
