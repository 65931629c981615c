#include "protect/adapter_dns.h"

#include <string>

#include "platform/win_errors.h"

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
    std::uint32_t code = 0;
    // The table may grow between calls: ask again with the size it names for as long as it does.
    do {
        code = table.get_adapters_addresses(
            platform::kGaaFlagSkipAnycast | platform::kGaaFlagSkipMulticast, size, adapters);
    } while (code == platform::kErrorBufferOverflow);
    if (code == platform::kErrorNoData) return std::vector<AdapterEntry>{};
    if (code != 0) return fail("GetAdaptersAddresses falló (" + std::to_string(code) + ")");

    std::vector<AdapterEntry> out;
    for (const auto& a : adapters) {
        if (a.oper_status != platform::kIfOperStatusUp) continue;
        if (a.if_type == platform::kIfTypeSoftwareLoopback || a.if_type == platform::kIfTypeTunnel)
            continue;
        if (!a.adapter_name) continue;
        auto guid = guid_from_adapter_name(*a.adapter_name);
        if (!guid) continue;
        AdapterEntry entry{*guid, false};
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
    settings.flags = platform::kDnsSettingNameserver | (ipv6 ? platform::kDnsSettingIpv6 : 0);
    settings.name_server = std::string(servers);
    const auto code = table.set_interface_dns_settings(guid, settings);
    if (code != 0) return fail("SetInterfaceDnsSettings falló (" + std::to_string(code) + ")");
    return {};
}

Result<bool> pin_adapter_dns(platform::AdapterTable& table) {
    auto adapters = list_adapters(table);
    if (!adapters) return std::move(adapters).error();
    bool changed = false;
    for (const auto& adapter : *adapters) {
        if (adapter.pinned) continue;
        auto v4 = set_adapter_dns_servers(table, adapter.guid, kPinnedIpv4Servers, false);
        if (!v4) return std::move(v4).error();
        (void)set_adapter_dns_servers(table, adapter.guid, kPinnedIpv6Servers, true);
        changed = true;
    }
    return changed;
}

}  // namespace ks::protect
