// Standard-alphabet base64 with padding, for the bridge's byte fields and minisign texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ksd {

std::string base64_encode(std::span<const std::uint8_t> bytes);

/// nullopt on any character outside the alphabet or a malformed length or padding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace ksd
