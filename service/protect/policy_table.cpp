#include "protect/policy_table.h"

#include "protect/extension_ids.h"

namespace ks::protect {

namespace {
constexpr std::string_view kChrome = "SOFTWARE\\Policies\\Google\\Chrome";
constexpr std::string_view kEdge = "SOFTWARE\\Policies\\Microsoft\\Edge";
constexpr std::string_view kBrave = "SOFTWARE\\Policies\\BraveSoftware\\Brave";
constexpr std::string_view kFirefox = "SOFTWARE\\Policies\\Mozilla\\Firefox";
constexpr std::string_view kFirefoxDoh = "SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS";
constexpr std::string_view kEdgeForcelist =
    "SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist";
constexpr std::string_view kFirefoxInstall =
    "SOFTWARE\\Policies\\Mozilla\\Firefox\\Extensions\\Install";
constexpr std::string_view kFirefoxLocked =
    "SOFTWARE\\Policies\\Mozilla\\Firefox\\Extensions\\Locked";
// The value name under which the companion extension is listed in the three lists.
constexpr std::string_view kExtensionSlot = "4782";

constexpr std::array<PolicyRow, kPolicyRowCount> kTable{{
    {kChrome, "DnsOverHttpsMode", std::string_view("off")},
    {kChrome, "ForceGoogleSafeSearch", 1u},
    {kChrome, "ForceYouTubeRestrict", 2u},
    {kChrome, "BrowserGuestModeEnabled", 0u},
    {kChrome, "IncognitoModeAvailability", 1u},
    {kEdge, "DnsOverHttpsMode", std::string_view("off")},
    {kEdge, "ForceBingSafeSearch", 2u},
    {kEdge, "ForceGoogleSafeSearch", 1u},
    {kEdge, "ForceYouTubeRestrict", 2u},
    {kEdge, "BrowserGuestModeEnabled", 0u},
    {kEdge, "InPrivateModeAvailability", 1u},
    {kBrave, "DnsOverHttpsMode", std::string_view("off")},
    {kBrave, "ForceGoogleSafeSearch", 1u},
    {kBrave, "ForceYouTubeRestrict", 2u},
    {kBrave, "BrowserGuestModeEnabled", 0u},
    {kBrave, "IncognitoModeAvailability", 1u},
    {kBrave, "TorDisabled", 1u},
    {kFirefoxDoh, "Enabled", 0u},
    {kFirefoxDoh, "Locked", 1u},
    {kFirefox, "DisablePrivateBrowsing", 1u},
    {kEdgeForcelist, kExtensionSlot, kEdgeForceInstall},
    {kFirefoxInstall, kExtensionSlot, kFirefoxPackageUrl},
    {kFirefoxLocked, kExtensionSlot, kFirefoxAddonId},
}};
}  // namespace

const std::array<PolicyRow, kPolicyRowCount>& browser_policy_table() {
    return kTable;
}

}  // namespace ks::protect
