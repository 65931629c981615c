/*
 * Tests the Windows adapter DNS code against a fake adapter table, with helpers that build DNS
 * server entries and adapter records. list_adapters keeps only adapters that are up, are not
 * loopback or tunnel types, and have a name that parses as a braced GUID. It marks an adapter
 * pinned when its first IPv4 server is loopback. pin_adapter_dns then writes loopback-first server
 * lists for each unpinned adapter, IPv4 before IPv6, and the fake records each call. Other tests
 * drive the retry loop for a too-small buffer, the empty table and the failure codes.
 */
#include "protect/adapter_dns.h"

#include <gtest/gtest.h>

#include "fakes/service/fake_platform.h"

namespace ks::protect {
namespace {

using platform::AdapterAddresses;
using platform::DnsServerAddress;

// Sets the family to kAfInet and the four octets in order, so v4(127, 0, 0, 1) is the loopback
// entry that makes an adapter count as pinned.
DnsServerAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    DnsServerAddress s;
    s.family = platform::kAfInet;
    s.bytes = {a, b, c, d};
    return s;
}
// Builds ::1 by setting only the last of the sixteen bytes; the tests use it to show that an IPv6
// loopback never counts as the pinning entry.
DnsServerAddress v6_loopback() {
    DnsServerAddress s;
    s.family = platform::kAfInet6;
    s.bytes[15] = 1;
    return s;
}

// The defaults give an up Ethernet adapter with no DNS servers, which is the kind list_adapters
// keeps; tests override state or type to build the adapters that get dropped.
AdapterAddresses adapter(std::string name, std::vector<DnsServerAddress> dns = {},
                         std::uint32_t state = platform::kIfOperStatusUp,
                         std::uint32_t type = platform::kIfTypeEthernet) {
    AdapterAddresses a;
    a.oper_status = state;
    a.if_type = type;
    a.adapter_name = std::move(name);
    a.dns_servers = std::move(dns);
    return a;
}

// GUID names whose first part tells the adapters apart in the recorded calls.
std::string guid_name(std::uint32_t first) {
    char buf[64];
    // %08X writes `first` as the eight hex digits of the first group, so guid_name(7) gives
    // "{00000007-...}" and parses back with data1 == 7, which is how the tests tell adapters
    // apart.
    std::snprintf(buf, sizeof buf, "{%08X-CA47-1067-B31D-00DD010662DA}", first);
    return buf;
}

// Eight adapters go in and only 1 and 7 come out, in table order. Adapter 2 has oper status 2
// rather than up, 3 is a loopback, 4 is a tunnel, "Ethernet 2" holds no GUID, the braced name is
// one digit short, and the last adapter has no name.
TEST(ListAdapters, KeepsOnlyUpPhysicalAdaptersWithAGuidName) {
    test::FakeAdapterTable table;
    table.adapters = {
        adapter(guid_name(1)),
        adapter(guid_name(2), {}, 2),  // down
        adapter(guid_name(3), {}, platform::kIfOperStatusUp, platform::kIfTypeSoftwareLoopback),
        adapter(guid_name(4), {}, platform::kIfOperStatusUp, platform::kIfTypeTunnel),
        adapter("Ethernet 2"),                             // no GUID in the name
        adapter("{6B29FC40-CA47-1067-B31D-00DD010662D}"),  // 31 digits
        adapter(guid_name(7)),
    };
    table.adapters.push_back(adapter(""));
    // adapter_name is optional; resetting it tests an absent name, not an empty one.
    table.adapters.back().adapter_name.reset();  // no name at all

    auto listed = list_adapters(table);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].guid.data1, 1u);
    EXPECT_EQ((*listed)[1].guid.data1, 7u);
}

// The first three groups are read as hex numbers into data1 to data3, and the last two groups
// become eight bytes in text order, so "B31D" gives 0xB3 then 0x1D.
TEST(ListAdapters, ReadsTheGuidFromTheBracedName) {
    auto guid = guid_from_adapter_name("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    ASSERT_TRUE(guid.has_value());
    EXPECT_EQ(guid->data1, 0x6B29FC40u);
    EXPECT_EQ(guid->data2, 0xCA47u);
    EXPECT_EQ(guid->data3, 0x1067u);
    EXPECT_EQ(guid->data4,
              (std::array<std::uint8_t, 8>{0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}));
}

// Only the first IPv4 entry decides. IPv6 entries before it are skipped, a loopback later in the
// list doesn't count, and a list with no IPv4 entry at all is unpinned.
TEST(ListAdapters, PinnedMeansTheFirstIpv4ServerIsLoopback) {
    struct Case {
        const char* what;
        std::vector<DnsServerAddress> dns;
        bool pinned;
    };
    const Case cases[] = {
        {"loopback alone", {v4(127, 0, 0, 1)}, true},
        {"loopback then others", {v4(127, 0, 0, 1), v4(8, 8, 8, 8)}, true},
        {"IPv6 first, loopback first IPv4", {v6_loopback(), v4(127, 0, 0, 1)}, true},
        {"resolver promoted to first", {v4(1, 1, 1, 3), v4(127, 0, 0, 1)}, false},
        {"router", {v4(192, 168, 1, 1)}, false},
        {"IPv6 only", {v6_loopback()}, false},
        {"no servers", {}, false},
    };
    for (const auto& c : cases) {
        test::FakeAdapterTable table;
        table.adapters = {adapter(guid_name(1), c.dns)};
        auto listed = list_adapters(table);
        ASSERT_TRUE(listed.ok()) << c.what;
        ASSERT_EQ(listed->size(), 1u) << c.what;
        EXPECT_EQ((*listed)[0].pinned, c.pinned) << c.what;
    }
}

TEST(ListAdapters, AsksAgainWithTheNamedSizeWhileTheBufferIsTooSmall) {
    test::FakeAdapterTable table;
    table.adapters = {adapter(guid_name(1))};
    // The fake returns these codes on the first two listing calls; the test name treats 111 as the
    // buffer-too-small code, so list_adapters asks three times.
    table.listing_codes = {111, 111};
    auto listed = list_adapters(table);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), 1u);
    // The first request asks for 32768 bytes, and each retry asks for the size the fake named
    // back, which here grows by 1000 each time.
    EXPECT_EQ(table.sizes_asked, (std::vector<std::uint32_t>{32768, 33768, 34768}));
}

// An empty table lists as success with no entries, and pinning it changes nothing. Any other
// listing code fails, with the code in the message.
TEST(ListAdapters, NoAdapterIsAnEmptyListAndOtherCodesFail) {
    test::FakeAdapterTable none;
    auto empty = list_adapters(none);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    auto pinned = pin_adapter_dns(none);
    ASSERT_TRUE(pinned.ok());
    EXPECT_FALSE(*pinned);

    test::FakeAdapterTable broken;
    broken.listing_codes = {8};
    auto listed = list_adapters(broken);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message(), "GetAdaptersAddresses falló (8)");
}

// Adapter 1, which uses its router, gets two calls: IPv4 flags with loopback then one resolver,
// and IPv4 flags plus the IPv6 flag with ::1 then one resolver, each a comma-joined list. Adapter
// 2 is already pinned and gets no call, yet the pass still reports a change.
TEST(PinAdapterDns, PinsEachUnpinnedAdapterForBothFamilies) {
    test::FakeAdapterTable table;
    table.adapters = {adapter(guid_name(1), {v4(192, 168, 1, 1)}),
                      adapter(guid_name(2), {v4(127, 0, 0, 1)})};
    auto changed = pin_adapter_dns(table);
    ASSERT_TRUE(changed.ok());
    EXPECT_TRUE(*changed);
    ASSERT_EQ(table.calls.size(), 2u);
    EXPECT_EQ(table.calls[0].guid.data1, 1u);
    EXPECT_EQ(table.calls[0].flags, platform::kDnsSettingNameserver);
    EXPECT_EQ(table.calls[0].servers, "127.0.0.1,1.1.1.3");
    EXPECT_EQ(table.calls[1].flags, platform::kDnsSettingNameserver | platform::kDnsSettingIpv6);
    EXPECT_EQ(table.calls[1].servers, "::1,2606:4700:4700::1113");

    // Every adapter pinned: nothing to do, nothing changed.
    table.adapters[0].dns_servers = {v4(127, 0, 0, 1)};
    // With adapter 1 now pinned by hand, the second pass finds nothing to do, returns false and
    // makes no call.
    table.calls.clear();
    auto again = pin_adapter_dns(table);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    EXPECT_TRUE(table.calls.empty());
}

TEST(PinAdapterDns, Ipv6FailureStillCountsAsChanged) {
    test::FakeAdapterTable table;
    table.adapters = {adapter(guid_name(1))};
    // set_codes is keyed by data1 and flags, so only adapter 1's IPv6 call fails; the IPv4 write
    // already succeeded, so the pass stays ok and still reports a change.
    table.set_codes[{1u, platform::kDnsSettingNameserver | platform::kDnsSettingIpv6}] = 1168;
    auto changed = pin_adapter_dns(table);
    ASSERT_TRUE(changed.ok());
    EXPECT_TRUE(*changed);
}

TEST(PinAdapterDns, FirstIpv4FailureEndsThePass) {
    test::FakeAdapterTable table;
    table.adapters = {adapter(guid_name(1)), adapter(guid_name(2)), adapter(guid_name(3))};
    // Adapter 2's IPv4 call fails, and the pass stops with that code in the error: adapter 1 gets
    // both calls, adapter 2 only the failed one, and adapter 3 none.
    table.set_codes[{2u, platform::kDnsSettingNameserver}] = 5;
    auto changed = pin_adapter_dns(table);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message(), "SetInterfaceDnsSettings falló (5)");
    // The first adapter was changed for both families; the third was left for the next pass.
    ASSERT_EQ(table.calls.size(), 3u);
    EXPECT_EQ(table.calls[2].guid.data1, 2u);
}

}  // namespace
}  // namespace ks::protect
