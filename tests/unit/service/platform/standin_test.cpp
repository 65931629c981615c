// The Linux stand-in keeps the registry and the adapter table in files that the black-box tests
// read and edit; these tests pin down the files' behaviour and the Windows codes it reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/linux/standin_adapters.h"
#include "platform/linux/standin_registry.h"
#include "platform/system_error.h"
#include "protect/adapter_dns.h"

namespace ks::platform::standin {
namespace {

namespace fs = std::filesystem;

class StandinTest : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test name, so concurrent processes and tests
    // never share files; remove_all first clears leftovers of an earlier run.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("ks-standin-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The temporary ofstream closes at the end of the statement, so the text is on disk before the
    // next call reads it.
    void write(const char* name, const std::string& text) { std::ofstream(root_ / name) << text; }
    nlohmann::json read(const char* name) {
        std::ifstream in(root_ / name);
        // parse throws on malformed JSON, which fails the test.
        return nlohmann::json::parse(in);
    }

    fs::path root_;
};

TEST_F(StandinTest, RegistryCreatesParentsAndMatchesWithoutCase) {
    StandinRegistry reg(root_);
    auto key = reg.create_key("SOFTWARE\\Policies\\Google\\Chrome", kKeyAllAccess);
    ASSERT_TRUE(key.ok());
    // Value data is raw bytes; the test checks they come back unchanged.
    const std::uint8_t data[] = {'o', 0, 'f', 0, 'f', 0, 0, 0};
    ASSERT_TRUE((*key)->set_value("DnsOverHttpsMode", RegType::sz, data).ok());

    // Creating one deep key also recorded each ancestor as a key under its full backslash path.
    auto keys = read("registry.json")["keys"];
    EXPECT_TRUE(keys.contains("SOFTWARE"));
    EXPECT_TRUE(keys.contains("SOFTWARE\\Policies\\Google"));
    // Data is stored as the bytes in order, two lowercase hex digits each: 'o' gives 6f and each
    // zero byte 00.
    EXPECT_EQ(keys["SOFTWARE\\Policies\\Google\\Chrome"]["DnsOverHttpsMode"],
              (nlohmann::json{{"type", "REG_SZ"}, {"data", "6f00660066000000"}}));

    // Path and value name differ in case from how they were created and still match.
    auto again = reg.open_key("software\\policies\\GOOGLE\\chrome", kKeyAllAccess);
    ASSERT_TRUE(again.ok());
    auto value = (*again)->query_value("dnsoverhttpsmode");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->type, RegType::sz);
    EXPECT_EQ(value->data, std::vector<std::uint8_t>(std::begin(data), std::end(data)));

    // A third spelling also deletes; only the value goes, and the key stays in the file.
    ASSERT_TRUE((*again)->delete_value("DNSOVERHTTPSMODE").ok());
    auto gone = (*again)->query_value("DnsOverHttpsMode");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().os_code(), 2);
    EXPECT_TRUE(read("registry.json")["keys"].contains("SOFTWARE\\Policies\\Google\\Chrome"));
}

TEST_F(StandinTest, RegistryReportsWindowsCodes) {
    StandinRegistry reg(root_);
    // No registry.json exists yet; a missing key reports 2, as a missing value does.
    auto missing = reg.open_key("SOFTWARE\\Nothing", kKeyAllAccess);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code(), 2);

    // A file that is not JSON makes create_key fail with 13 instead of overwriting it.
    write("registry.json", "{not json");
    auto broken = reg.create_key("SOFTWARE\\X", kKeyAllAccess);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().os_code(), 13);

    // A registry file that cannot be written: the folder where it should go is a file.
    fs::remove(root_ / "registry.json");
    // The root lies beneath registry.json; writing "x" there after construction turns that path
    // into a regular file, so the folder cannot be made.
    StandinRegistry blocked(root_ / "registry.json" / "inner");
    write("registry.json", "x");
    auto denied = blocked.create_key("SOFTWARE\\X", kKeyAllAccess);
    ASSERT_FALSE(denied.ok());
    EXPECT_NE(denied.error().os_code(), 0);
}

TEST_F(StandinTest, WindowsErrorTextsCarryTheCode) {
    // windows_error appends " (os error N)" to its text; native_error uses the C library's text
    // for the errno and appends the code the same way.
    EXPECT_EQ(windows_error(5).message(), "Acceso denegado. (os error 5)");
    EXPECT_EQ(windows_error(5).os_code(), 5);
    EXPECT_EQ(native_error(ENOENT).message(), "No such file or directory (os error 2)");
}

constexpr const char* kGuid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

TEST_F(StandinTest, AdapterListingShowsIpv4ThenIpv6AndSettingsPersist) {
    // automaticDns mixes both families; null dnsIpv4 and dnsIpv6 mean no servers are set, so the
    // adapter is listed unpinned.
    write("adapters.json", std::string(R"({"adapters":[{"name":")") + kGuid +
                               R"(","operStatus":1,"ifType":6,"ipv6":true,
        "automaticDns":["fe80::1","192.168.1.1"],"dnsIpv4":null,"dnsIpv6":null}]})");
    StandinAdapterTable table(root_);
    auto listed = protect::list_adapters(table);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE((*listed)[0].pinned);

    // pin_adapter_dns returns true when it changed the table, writing one list per family with the
    // loopback address first.
    auto changed = protect::pin_adapter_dns(table);
    ASSERT_TRUE(changed.ok());
    EXPECT_TRUE(*changed);
    auto adapter = read("adapters.json")["adapters"][0];
    EXPECT_EQ(adapter["dnsIpv4"], (nlohmann::json{"127.0.0.1", "1.1.1.3"}));
    EXPECT_EQ(adapter["dnsIpv6"], (nlohmann::json{"::1", "2606:4700:4700::1113"}));

    // Automatic again: the family takes the router's servers.
    ASSERT_TRUE(protect::set_adapter_dns_servers(table, (*listed)[0].guid, "", false).ok());
    EXPECT_TRUE(read("adapters.json")["adapters"][0]["dnsIpv4"].is_null());
    auto relisted = protect::list_adapters(table);
    ASSERT_TRUE(relisted.ok());
    EXPECT_FALSE((*relisted)[0].pinned);
}

// This adapter has ipv6 false and no automatic servers.
TEST_F(StandinTest, AdapterSettingsAreChecked) {
    write("adapters.json", std::string(R"({"adapters":[{"name":")") + kGuid +
                               R"(","operStatus":1,"ifType":6,"ipv6":false,"automaticDns":[]}]})");
    StandinAdapterTable table(root_);
    auto guid = *protect::guid_from_adapter_name(kGuid);
    DnsInterfaceSettings v6{kDnsInterfaceSettingsVersion1, kDnsSettingNameserver | kDnsSettingIpv6,
                            "::1"};
    // The Windows code of a failed call, 0 on success.
    auto code = [&](const DnsInterfaceSettings& s, const Guid& g) {
        auto r = table.set_interface_dns_settings(g, s);
        return r ? 0 : r.error().os_code();
    };
    EXPECT_EQ(code(v6, guid), 1168);  // no IPv6 on this adapter
    // One bad entry in the comma list rejects the whole setting with 87.
    DnsInterfaceSettings bad{kDnsInterfaceSettingsVersion1, kDnsSettingNameserver, "127.0.0.1,x"};
    EXPECT_EQ(code(bad, guid), 87);
    // An IPv6 address without the IPv6 flag is refused with 87 as well.
    DnsInterfaceSettings wrong_family{kDnsInterfaceSettingsVersion1, kDnsSettingNameserver, "::1"};
    EXPECT_EQ(code(wrong_family, guid), 87);
    // Changing only data1 gives a GUID no adapter has: the same 1168 as a missing IPv6, told apart
    // by the not_found cause.
    Guid other = guid;
    other.data1 = 1;
    DnsInterfaceSettings ok{kDnsInterfaceSettingsVersion1, kDnsSettingNameserver, "127.0.0.1"};
    EXPECT_EQ(code(ok, other), 1168);
    EXPECT_EQ(table.set_interface_dns_settings(other, ok).error().cause(), ErrorCause::not_found);
    EXPECT_EQ(code(ok, guid), 0);
}

TEST_F(StandinTest, AdapterListingCodes) {
    StandinAdapterTable table(root_);
    // size goes in and out: 32768 on entry, and after a buffer_too_small it holds the size needed.
    std::uint32_t size = 32768;
    std::vector<AdapterAddresses> out;
    auto listing = table.get_adapters_addresses(0, size, out);
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(*listing, AdapterListing::no_adapters);  // no file: no adapters

    // "[]" is valid JSON but has no adapters object, and is refused with 13.
    write("adapters.json", "[]");
    listing = table.get_adapters_addresses(0, size, out);
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error().os_code(), 13);

    // A table larger than the buffer names the size it needs; the listing then succeeds.
    nlohmann::json many = {{"adapters", nlohmann::json::array()}};
    // All 100 entries share one name; they are still listed as 100 adapters.
    for (int i = 0; i < 100; ++i)
        many["adapters"].push_back({{"name", kGuid}, {"operStatus", 1}, {"ifType", 6}});
    write("adapters.json", many.dump());
    listing = table.get_adapters_addresses(0, size, out);
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(*listing, AdapterListing::buffer_too_small);
    // The call raised size, so the retry with the same variable fits.
    EXPECT_GT(size, 32768u);
    listing = table.get_adapters_addresses(0, size, out);
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(*listing, AdapterListing::listed);
    EXPECT_EQ(out.size(), 100u);
    // list_adapters also returns all 100 from the same file.
    auto listed = protect::list_adapters(table);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), 100u);
}

}  // namespace
}  // namespace ks::platform::standin
