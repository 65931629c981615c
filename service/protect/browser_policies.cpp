#include "protect/browser_policies.h"

#include "protect/policy_table.h"
#include "protect/reg_text.h"

namespace ks::protect {

using platform::RegType;

bool policy_value_equals(const platform::RegValue& stored, const PolicyRow& row) {
    if (const auto* text = std::get_if<std::string_view>(&row.value)) {
        if (stored.type != RegType::sz && stored.type != RegType::expand_sz &&
            stored.type != RegType::multi_sz)
            return false;
        std::string s = utf16le_to_utf8(stored.data);
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        if (stored.type == RegType::multi_sz)
            for (auto& c : s)
                if (c == '\0') c = '\n';
        return s == *text;
    }
    const auto number = std::get<std::uint32_t>(row.value);
    if (stored.data.size() != 4) return false;
    const auto& d = stored.data;
    if (stored.type == RegType::dword)
        return (std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 |
                std::uint32_t(d[3]) << 24) == number;
    if (stored.type == RegType::dword_big_endian)
        return (std::uint32_t(d[3]) | std::uint32_t(d[2]) << 8 | std::uint32_t(d[1]) << 16 |
                std::uint32_t(d[0]) << 24) == number;
    return false;
}

Result<bool> apply_browser_policies(platform::MachineRegistry& registry) {
    bool changed = false;
    for (const auto& row : browser_policy_table()) {
        KS_TRY_ASSIGN(auto key, registry.create_key(row.key, platform::kKeyAllAccess));
        auto stored = key->query_value(row.name);
        if (stored && policy_value_equals(*stored, row)) continue;
        Result<void> written;
        if (const auto* text = std::get_if<std::string_view>(&row.value)) {
            written = key->set_value(row.name, RegType::sz, reg_sz_bytes(*text));
        } else {
            const auto n = std::get<std::uint32_t>(row.value);
            const std::uint8_t bytes[4] = {
                static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
            written = key->set_value(row.name, RegType::dword, bytes);
        }
        KS_TRY(std::move(written));
        changed = true;
    }
    return changed;
}

void remove_browser_policies(platform::MachineRegistry& registry) {
    for (const auto& row : browser_policy_table()) {
        auto key = registry.open_key(row.key, platform::kKeyAllAccess);
        if (!key) continue;
        (void)(*key)->delete_value(row.name);
    }
}

}  // namespace ks::protect
