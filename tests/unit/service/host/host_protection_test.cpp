// The commands' view of the protective settings, over the stand-in registry and adapter table.
#include "host/host_protection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "unit/service/host/host_test_support.h"

namespace ks {
namespace {

// Three adapters are written: the first and third have operStatus 1 and the second has 2. Listing
// and resetting should touch only the two with status 1. Applying browser policies and then
// removing them should empty every value while keeping the keys.
TEST(HostProtection, ResetsAdaptersAndTakesPoliciesBack) {
    test::TempFolder root;
    ::setenv("KS_STANDIN_ROOT", root.path().c_str(), 1);
    test::write_text(root.path() / "adapters.json", R"({"adapters": [
        {"name": "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "operStatus": 1, "ifType": 6,
         "ipv6": true, "dnsIpv4": ["127.0.0.1", "1.1.1.3"], "dnsIpv6": ["::1"]},
        {"name": "{00000000-0000-0000-0000-000000000001}", "operStatus": 2, "ifType": 6,
         "dnsIpv4": ["9.9.9.9"], "dnsIpv6": null},
        {"name": "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "operStatus": 1, "ifType": 71,
         "ipv6": false, "dnsIpv4": ["8.8.8.8"], "dnsIpv6": null}]})");
    auto registry = platform::open_machine_registry();
    auto adapters = platform::open_adapter_table();
    auto protection = make_host_protection(*registry, *adapters);

    auto listed = protection->list_adapters();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);  // the adapter that is down is left out
    for (const auto& name : *listed) {
        // The IPv4 reset must succeed for every listed adapter, so the assertion is made only on
        // that call.
        EXPECT_TRUE(protection->reset_adapter_dns(name, false)) << name;
        (void)protection->reset_adapter_dns(name, true);  // the Wi-Fi has no IPv6: refused
    }
    auto doc = nlohmann::json::parse(test::read_text(root.path() / "adapters.json"));
    EXPECT_TRUE(doc["adapters"][0]["dnsIpv4"].is_null());
    EXPECT_TRUE(doc["adapters"][0]["dnsIpv6"].is_null());
    // The adapter that is down was never listed, so its IPv4 servers survive untouched.
    EXPECT_EQ(doc["adapters"][1]["dnsIpv4"][0], "9.9.9.9");
    EXPECT_TRUE(doc["adapters"][2]["dnsIpv4"].is_null());
    // A name absent from the table yields a failed result, not a silent success.
    EXPECT_FALSE(protection->reset_adapter_dns("no-guid", false));

    // Reads registry.json afresh on each call and returns a pair: the number of keys, then the
    // total number of values across all keys.
    auto count_values = [&] {
        auto reg = nlohmann::json::parse(test::read_text(root.path() / "registry.json"));
        std::size_t values = 0;
        for (const auto& [key, entries] : reg["keys"].items())
            values += entries.size();
        return std::make_pair(reg["keys"].size(), values);
    };
    ASSERT_TRUE(protection->apply_browser_policies());
    auto [keys, values] = count_values();
    EXPECT_EQ(values, 23u);
    protection->remove_browser_policies();
    auto [keys_after, values_after] = count_values();
    // Removal empties the keys but leaves them in place, so the key count matches the count taken
    // after applying.
    EXPECT_EQ(keys_after, keys);
    EXPECT_EQ(values_after, 0u);
    ::unsetenv("KS_STANDIN_ROOT");
}

}  // namespace
}  // namespace ks
