#include "protect/adapter_dns.h"

#include <string>

#include "platform/win_errors.h"

namespace ks::protect {

namespace {
constexpr std::uint32_t kInitialBufferSize = 32768;
}

std::optional<platform::Guid> guid_from_adapter_name(std::string_view name) {
    std::string digits;
    for (char c : name)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            digits.push_back(c);
    if (digits.size() != 32) return std::nullopt;
    auto hex = [&](std::size_t from, std::size_t count) {
        std::uint64_t v = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            const char c = digits[i];
            const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            v = v * 16 + static_cast<std::uint64_t>(d);
        }
        return v;
    };
    platform::Guid g;
    g.data1 = static_cast<std::uint32_t>(hex(0, 8));
    g.data2 = static_cast<std::uint16_t>(hex(8, 4));
    g.data3 = static_cast<std::uint16_t>(hex(12, 4));
    for (std::size_t i = 0; i < 8; ++i)
        g.data4[i] = static_cast<std::uint8_t>(hex(16 + 2 * i, 2));
    return g;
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
