#include "platform/linux/standin_adapters.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include "platform/linux/standin_root.h"
#include "platform/system_error.h"
#include "platform/win_errors.h"

namespace ks::platform::standin {

namespace {

using Json = nlohmann::ordered_json;

// Tries IPv4 text first, then IPv6, and the family field records which parse succeeded; anything
// neither accepts, such as an empty item or a host name, gives nothing.
std::optional<DnsServerAddress> parse_address(const std::string& text) {
    DnsServerAddress addr;
    if (::inet_pton(AF_INET, text.c_str(), addr.bytes.data()) == 1) {
        addr.family = kAfInet;
        return addr;
    }
    if (::inet_pton(AF_INET6, text.c_str(), addr.bytes.data()) == 1) {
        addr.family = kAfInet6;
        return addr;
    }
    return std::nullopt;
}

// Also true for an empty array, so an empty static list means no servers of that family rather
// than automatic ones.
bool is_string_list(const Json& j) {
    if (!j.is_array()) return false;
    for (const auto& e : j)
        if (!e.is_string()) return false;
    return true;
}

// The servers a family uses: its static list when set, else the automatic ones of that family.
std::optional<std::vector<DnsServerAddress>> family_servers(const Json& adapter, const char* key,
                                                            std::uint16_t family) {
    std::vector<DnsServerAddress> out;
    const Json* list = nullptr;
    bool automatic = true;
    if (adapter.contains(key) && !adapter[key].is_null()) {
        list = &adapter[key];
        automatic = false;
    } else if (adapter.contains("automaticDns")) {
        list = &adapter["automaticDns"];
    }
    // With neither a static list nor an automatic one, the adapter simply has no servers of this
    // family.
    if (list == nullptr) return out;
    if (!is_string_list(*list)) return std::nullopt;
    for (const auto& e : *list) {
        auto addr = parse_address(e.get<std::string>());
        if (!addr) return std::nullopt;
        // The automatic list mixes families and is filtered; a static list holding an address of
        // the other family makes the whole adapter invalid.
        if (addr->family == family)
            out.push_back(*addr);
        else if (!automatic)
            return std::nullopt;  // a static list holds one family only
    }
    return out;
}

std::optional<std::uint32_t> read_u32(const Json& adapter, const char* key) {
    // Accepts only non-negative JSON integers that fit in 32 bits; negatives, floats, strings and
    // missing keys all give nothing, which the caller turns into invalid data.
    if (!adapter.contains(key) || !adapter[key].is_number_unsigned()) return std::nullopt;
    auto v = adapter[key].get<std::uint64_t>();
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

Result<Json> load(const std::filesystem::path& file) {
    auto read = read_machine_file(file);
    if (!read) {
        // Only a missing file reads as an empty table; any other read failure is passed on
        // unchanged.
        if (read.error().cause() != ErrorCause::not_found) return std::move(read).error();
        return Json{{"adapters", Json::array()}};
    }
    Json doc;
    try {
        doc = Json::parse(*read);
    } catch (const Json::exception&) {
        return windows_error(kErrorInvalidData);
    }
    // A document that parses but has no "adapters" array is refused as invalid data rather than
    // treated as empty.
    if (!doc.is_object() || !doc.contains("adapters") || !doc["adapters"].is_array())
        return windows_error(kErrorInvalidData);
    return doc;
}

}  // namespace

std::optional<Guid> guid_from_name(std::string_view name) {
    return guid_from_text(name);
}

StandinAdapterTable::StandinAdapterTable(std::filesystem::path root)
    : file_(root / "adapters.json"), lock_(root / "adapters.lock") {}

// Example: a name of 38 characters (39 with its NUL), the description "Ethernet" (8 bytes, counted
// as 2 × 9 = 18) and one server (48) give 448 + 39 + 18 + 48 = 553 bytes. The description is
// counted per byte of its text.
std::uint32_t StandinAdapterTable::listing_size(const AdapterAddresses& adapter,
                                                std::size_t description) {
    // IP_ADAPTER_ADDRESSES is 448 bytes on x64; each DNS server entry carries a socket address.
    std::size_t bytes = 448 + (adapter.adapter_name ? adapter.adapter_name->size() + 1 : 0) +
                        2 * (description + 1) + 48 * adapter.dns_servers.size();
    return static_cast<std::uint32_t>(bytes);
}

Result<AdapterListing> StandinAdapterTable::get_adapters_addresses(
    std::uint32_t, std::uint32_t& size, std::vector<AdapterAddresses>& out) {
    // Cleared first, so every early return, buffer_too_small included, leaves out empty.
    out.clear();
    // The flags argument is not consulted. The lock is held until the function returns, across the
    // load and the checks.
    KS_TRY_ASSIGN(auto lock, hold_lock(lock_));
    KS_TRY_ASSIGN(Json doc, load(file_));
    const auto invalid = [] { return windows_error(kErrorInvalidData); };
    std::vector<AdapterAddresses> adapters;
    std::uint64_t needed = 0;
    for (const auto& a : doc["adapters"]) {
        // One malformed adapter fails the whole listing with invalid data; nothing partial is
        // returned.
        if (!a.is_object()) return invalid();
        AdapterAddresses entry;
        auto oper = read_u32(a, "operStatus");
        auto type = read_u32(a, "ifType");
        if (!oper || !type) return invalid();
        entry.oper_status = *oper;
        entry.if_type = *type;
        if (a.contains("name") && !a["name"].is_null()) {
            if (!a["name"].is_string()) return invalid();
            entry.adapter_name = a["name"].get<std::string>();
        }
        auto v4 = family_servers(a, "dnsIpv4", kAfInet);
        auto v6 = family_servers(a, "dnsIpv6", kAfInet6);
        if (!v4 || !v6) return invalid();
        entry.dns_servers = std::move(*v4);
        entry.dns_servers.insert(entry.dns_servers.end(), v6->begin(), v6->end());
        std::size_t description = 0;
        // The description is only sized, never stored; a missing or non-string description counts
        // as zero characters.
        if (a.contains("description") && a["description"].is_string())
            description = a["description"].get<std::string>().size();
        // needed is 64-bit, so summing many adapters cannot wrap before the comparison with size.
        needed += listing_size(entry, description);
        adapters.push_back(std::move(entry));
    }
    // An empty table is reported before the size check, so size is left unchanged.
    if (adapters.empty()) return AdapterListing::no_adapters;
    // When the buffer is too small, size is raised to the total needed, so the caller can retry
    // with that size.
    if (needed > size) {
        size = static_cast<std::uint32_t>(needed);
        return AdapterListing::buffer_too_small;
    }
    out = std::move(adapters);
    return AdapterListing::listed;
}

Result<void> StandinAdapterTable::set_interface_dns_settings(const Guid& interface_id,
                                                             const DnsInterfaceSettings& settings) {
    // Only version 1 is accepted, the nameserver flag is required, and no flag other than it and
    // the IPv6 flag may be set; anything else is an invalid parameter before the file is touched.
    if (settings.version != kDnsInterfaceSettingsVersion1 ||
        (settings.flags & kDnsSettingNameserver) == 0 ||
        (settings.flags & ~(kDnsSettingNameserver | kDnsSettingIpv6)) != 0)
        return windows_error(kErrorInvalidParameter);
    const bool ipv6 = (settings.flags & kDnsSettingIpv6) != 0;

    // The server text: comma-separated addresses of the family; empty means automatic.
    Json servers = nullptr;
    if (!settings.name_server.empty()) {
        servers = Json::array();
        std::size_t pos = 0;
        for (;;) {
            std::size_t comma = settings.name_server.find(',', pos);
            std::string item = settings.name_server.substr(
                pos, comma == std::string::npos ? std::string::npos : comma - pos);
            auto addr = parse_address(item);
            if (!addr || addr->family != (ipv6 ? kAfInet6 : kAfInet))
                return windows_error(kErrorInvalidParameter);
            servers.push_back(item);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }

    // The server text is checked before the lock is taken, so bad input never reads or rewrites
    // the file.
    KS_TRY_ASSIGN(auto lock, hold_lock(lock_));
    KS_TRY_ASSIGN(Json doc, load(file_));
    for (auto& a : doc["adapters"]) {
        // Adapters without a string name cannot be matched and are skipped, not rejected.
        if (!a.is_object() || !a.contains("name") || !a["name"].is_string()) continue;
        auto guid = guid_from_name(a["name"].get<std::string>());
        if (!guid || !(*guid == interface_id)) continue;
        // Only an explicit false blocks IPv6 changes; a missing or non-boolean "ipv6" lets them
        // through.
        if (ipv6 && a.contains("ipv6") && a["ipv6"].is_boolean() && !a["ipv6"].get<bool>())
            return windows_error(kErrorNotFound);  // the interface has no IPv6 stack
        // A null here makes the family automatic again. Only the first matching adapter is
        // changed, and the file is rewritten while the lock is still held.
        a[ipv6 ? "dnsIpv6" : "dnsIpv4"] = servers;
        return replace_machine_file(file_, doc.dump(2) + "\n");
    }
    // No adapter name yielded the requested GUID.
    return windows_error(kErrorNotFound);
}

}  // namespace ks::platform::standin

namespace ks::platform {
// Reads the root on each call, so the environment at that moment picks the directory.
std::unique_ptr<AdapterTable> open_adapter_table() {
    return std::make_unique<standin::StandinAdapterTable>(standin::root());
}
}  // namespace ks::platform
