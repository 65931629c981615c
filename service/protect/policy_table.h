// The machine-wide browser policies the service keeps in place: secure DNS off, safe search and
// YouTube's strict mode forced, guest, private and Tor windows off, and the companion extension
// force-installed in Edge and Firefox.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace ks::protect {

/// One policy value under HKEY_LOCAL_MACHINE: a text (REG_SZ) or a number (REG_DWORD).
struct PolicyRow {
    std::string_view key;
    std::string_view name;
    std::variant<std::string_view, std::uint32_t> value;
};

inline constexpr std::size_t kPolicyRowCount = 23;

/// The rows in the order they are written and removed.
const std::array<PolicyRow, kPolicyRowCount>& browser_policy_table();

}  // namespace ks::protect
