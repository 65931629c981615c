/*
 * Implements HostProtection by forwarding browser-policy work to the registry and adapter DNS work
 * to the adapter table. It also translates adapter entries to and from the 32-digit GUID names the
 * commands use.
 */
#include "host/host_protection.h"

#include <cstdio>

#include "protect/adapter_dns.h"
#include "protect/browser_policies.h"

namespace ks {

namespace {

std::string guid_text(const platform::Guid& g) {
    char text[33];
    // Uppercase hex with no dashes or braces: 8 digits for data1, 4 each for data2 and data3, and
    // 2 per data4 byte. That makes 32 digits, plus the terminator in the 33-byte buffer.
    std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

class MachineProtection final : public HostProtection {
  public:
    MachineProtection(platform::MachineRegistry& registry, platform::AdapterTable& adapters)
        : registry_(registry), adapters_(adapters) {}

    Result<void> apply_browser_policies() override {
        KS_TRY(protect::apply_browser_policies(registry_));
        return {};
    }

    void remove_browser_policies() override { protect::remove_browser_policies(registry_); }

    Result<std::vector<std::string>> list_adapters() override {
        KS_TRY_ASSIGN(auto listed, protect::list_adapters(adapters_));
        std::vector<std::string> names;
        for (const auto& entry : listed)
            names.push_back(guid_text(entry.guid));
        return names;
    }

    Result<void> reset_adapter_dns(const std::string& adapter, bool ipv6) override {
        auto guid = protect::guid_from_adapter_name(adapter);
        // A name that does not parse back to a GUID fails before the adapter table is touched.
        if (!guid) return fail("adaptador desconocido: " + adapter);
        // The empty server list is what gives the protocol back its automatically obtained DNS
        // servers.
        return protect::set_adapter_dns_servers(adapters_, *guid, "", ipv6);
    }

  private:
    platform::MachineRegistry& registry_;
    platform::AdapterTable& adapters_;
};

}  // namespace

std::unique_ptr<HostProtection> make_host_protection(platform::MachineRegistry& registry,
                                                     platform::AdapterTable& adapters) {
    return std::make_unique<MachineProtection>(registry, adapters);
}

}  // namespace ks
