/*
 * Reads a GUID text by keeping only its hex digits and cutting the 32 of them into the struct's
 * fields in order.
 */
#include <string>

#include "platform/adapters.h"

namespace ks::platform {

std::optional<Guid> guid_from_text(std::string_view text) {
    std::string digits;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            digits.push_back(c);
    // Non-hex characters are dropped anywhere, so braces and dashes need not sit in place.
    if (digits.size() != 32) return std::nullopt;
    auto hex = [&](std::size_t from, std::size_t count) {
        std::uint64_t v = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            char c = digits[i];
            // OR-ing 0x20 lowercases A-F.
            int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            v = v * 16 + static_cast<std::uint64_t>(d);
        }
        return v;
    };
    Guid g;
    g.data1 = static_cast<std::uint32_t>(hex(0, 8));
    g.data2 = static_cast<std::uint16_t>(hex(8, 4));
    g.data3 = static_cast<std::uint16_t>(hex(12, 4));
    // The last 16 digits, two per byte in written order: "B31D-00DD010662DA" gives
    // B3,1D,00,DD,01,06,62,DA.
    for (std::size_t i = 0; i < 8; ++i)
        g.data4[i] = static_cast<std::uint8_t>(hex(16 + 2 * i, 2));
    return g;
}

}  // namespace ks::platform
