/*
 * Tests writing browser policy values to the registry through a fake registry.
 * apply_browser_policies walks browser_policy_table, compares each stored value with
 * policy_value_equals and writes only the rows that differ. It returns whether anything was
 * written and stops at the first failure. remove_browser_policies deletes the table's values but
 * leaves the keys and any other values in place. The utf16 helper builds the little-endian UTF-16
 * bytes that registry strings are stored as.
 */
#include "protect/browser_policies.h"

#include <gtest/gtest.h>

#include "fakes/service/fake_platform.h"
#include "protect/extension_ids.h"
#include "protect/policy_table.h"
#include "protect/reg_text.h"

namespace ks::protect {
namespace {

using platform::RegType;
using platform::RegValue;

// Writes each code unit low byte first and adds a two-byte NUL unless nul is false, so u"off"
// gives 8 bytes with the terminator and 6 without.
std::vector<std::uint8_t> utf16(std::u16string_view s, bool nul = true) {
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (nul) out.insert(out.end(), {0, 0});
    return out;
}

TEST(BrowserPolicies, TableHoldsTheExtensionValuesInTheirForms) {
    EXPECT_EQ(kEdgeExtensionId.size(), 32u);
    EXPECT_EQ(kEdgeForceInstall, std::string(kEdgeExtensionId) + ";" + std::string(kEdgeUpdateUrl));
    EXPECT_EQ(kEdgeForceInstall.size(), 88u);
    EXPECT_EQ(kFirefoxPackageUrl.size(), 88u);
    EXPECT_TRUE(kFirefoxPackageUrl.starts_with("https://"));
    EXPECT_TRUE(kFirefoxPackageUrl.ends_with(".xpi"));
    EXPECT_EQ(kFirefoxAddonId.size(), 24u);
    for (const auto& row : browser_policy_table())
        EXPECT_TRUE(row.key.starts_with("SOFTWARE\\Policies\\")) << row.key;
}

// The fake counts every value write: a fresh registry takes 23, and a second pass over values that
// already match writes none and returns false.
TEST(BrowserPolicies, FirstPassWritesEveryValueAndTheNextWritesNothing) {
    test::FakeRegistry reg;
    auto first = apply_browser_policies(reg);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(*first);
    EXPECT_EQ(reg.writes, 23);

    // Text rows are stored as REG_SZ with the terminating NUL, and number rows as four
    // little-endian REG_DWORD bytes, so 2 becomes {2, 0, 0, 0}.
    auto* doh = reg.find("SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode");
    ASSERT_NE(doh, nullptr);
    EXPECT_EQ(doh->type, RegType::sz);
    EXPECT_EQ(doh->data, utf16(u"off"));
    auto* restrict_yt = reg.find("SOFTWARE\\Policies\\Microsoft\\Edge", "ForceYouTubeRestrict");
    ASSERT_NE(restrict_yt, nullptr);
    EXPECT_EQ(restrict_yt->type, RegType::dword);
    EXPECT_EQ(restrict_yt->data, (std::vector<std::uint8_t>{2, 0, 0, 0}));
    auto* locked = reg.find("SOFTWARE\\Policies\\Mozilla\\Firefox\\Extensions\\Locked", "4782");
    ASSERT_NE(locked, nullptr);
    // Converting the stored bytes back keeps the terminating NUL, so the expected text ends with
    // '\0'.
    EXPECT_EQ(utf16le_to_utf8(locked->data), std::string(kFirefoxAddonId) + '\0');

    auto second = apply_browser_policies(reg);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(*second);
    EXPECT_EQ(reg.writes, 23);
}

// Text rows match REG_SZ or REG_EXPAND_SZ whatever their trailing NULs, and REG_MULTI_SZ only when
// it holds exactly one item; case matters. Number rows match only four bytes of REG_DWORD, or
// REG_DWORD_BIG_ENDIAN read in its own byte order. No other type matches.
TEST(BrowserPolicies, EqualityRules) {
    const PolicyRow text{"K", "DnsOverHttpsMode", std::string_view("off")};
    const PolicyRow number{"K", "ForceYouTubeRestrict", 2u};
    struct Case {
        const char* what;
        const PolicyRow& row;
        RegValue stored;
        bool equal;
    };
    const Case cases[] = {
        {"REG_SZ with NUL", text, {RegType::sz, utf16(u"off")}, true},
        {"REG_SZ without NUL", text, {RegType::sz, utf16(u"off", false)}, true},
        {"REG_SZ with several NULs",
         text,
         {RegType::sz, utf16(std::u16string(u"off\0\0", 5))},
         true},
        {"REG_EXPAND_SZ", text, {RegType::expand_sz, utf16(u"off")}, true},
        {"REG_MULTI_SZ one item",
         text,
         {RegType::multi_sz, utf16(std::u16string(u"off\0", 4))},
         true},
        {"REG_MULTI_SZ two items",
         text,
         {RegType::multi_sz, utf16(std::u16string(u"off\0on\0", 7))},
         false},
        {"other case", text, {RegType::sz, utf16(u"Off")}, false},
        {"text stored as DWORD", text, {RegType::dword, {0, 0, 0, 0}}, false},
        {"REG_DWORD", number, {RegType::dword, {2, 0, 0, 0}}, true},
        {"REG_DWORD_BIG_ENDIAN", number, {RegType::dword_big_endian, {0, 0, 0, 2}}, true},
        {"other number", number, {RegType::dword, {1, 0, 0, 0}}, false},
        {"8 bytes", number, {RegType::dword, {2, 0, 0, 0, 0, 0, 0, 0}}, false},
        {"REG_QWORD-like binary", number, {RegType::binary, {2, 0, 0, 0}}, false},
        {"number stored as text", number, {RegType::sz, utf16(u"2")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy_value_equals(c.stored, c.row), c.equal) << c.what;
}

// After a full pass, one value is rewritten as REG_EXPAND_SZ with the same text and counts as
// equal, so it is kept. Another is replaced with a DWORD, so it alone is written back as REG_SZ,
// giving one write.
TEST(BrowserPolicies, RewritesOnlyWhatDiffers) {
    test::FakeRegistry reg;
    ASSERT_TRUE(apply_browser_policies(reg).ok());
    // A DnsOverHttpsMode stored as REG_EXPAND_SZ stays; one stored as DWORD is overwritten.
    *reg.find("SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode") = {RegType::expand_sz,
                                                                           utf16(u"off")};
    *reg.find("SOFTWARE\\Policies\\Microsoft\\Edge", "DnsOverHttpsMode") = {RegType::dword,
                                                                            {0, 0, 0, 0}};
    reg.writes = 0;
    auto changed = apply_browser_policies(reg);
    ASSERT_TRUE(changed.ok());
    EXPECT_TRUE(*changed);
    EXPECT_EQ(reg.writes, 1);
    EXPECT_EQ(reg.find("SOFTWARE\\Policies\\Microsoft\\Edge", "DnsOverHttpsMode")->type,
              RegType::sz);
    EXPECT_EQ(reg.find("SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode")->type,
              RegType::expand_sz);
}

TEST(BrowserPolicies, FirstFailureEndsThePass) {
    test::FakeRegistry denied;
    // The fake keys its failure maps by lowercased key path or value name. Opening the first key
    // fails, so the pass ends before any write, carrying os_code 5 and its system message.
    denied.key_codes["software\\policies\\google\\chrome"] = 5;
    auto r = apply_browser_policies(denied);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().os_code(), 5);
    EXPECT_EQ(r.error().message(), "Acceso denegado. (os error 5)");
    EXPECT_EQ(denied.writes, 0);

    test::FakeRegistry failing_write;
    // The seventh write fails, so the six writes before it stand and the rows after it are not
    // tried.
    failing_write.write_codes["forcebingsafesearch"] = 5;  // row 7
    auto w = apply_browser_policies(failing_write);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(failing_write.writes, 6);
}

// Removal deletes every table value but keeps each key, checked by the lowercased path the fake
// stores, and leaves an unrelated value under a policy key in place. Removing again with nothing
// left does not fail.
TEST(BrowserPolicies, RemovalDeletesTheValuesAndKeepsKeysAndOtherValues) {
    test::FakeRegistry reg;
    ASSERT_TRUE(apply_browser_policies(reg).ok());
    const std::uint8_t one[] = {1, 0, 0, 0};
    ASSERT_TRUE(reg.create_key("SOFTWARE\\Policies\\Google\\Chrome", platform::kKeyAllAccess)
                    .value()
                    ->set_value("SomethingElse", RegType::dword, one)
                    .ok());
    remove_browser_policies(reg);
    for (const auto& row : browser_policy_table()) {
        EXPECT_TRUE(reg.keys.contains(test::FakeRegistry::lower(row.key))) << row.key;
        EXPECT_EQ(reg.find(row.key, row.name), nullptr) << row.name;
    }
    EXPECT_NE(reg.find("SOFTWARE\\Policies\\Google\\Chrome", "SomethingElse"), nullptr);
    remove_browser_policies(reg);  // nothing left to delete: still no failure
}

}  // namespace
}  // namespace ks::protect
