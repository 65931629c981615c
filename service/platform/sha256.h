// SHA-256 from the operating system's crypto library (libcrypto here, CNG on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ks::platform {

/// The SHA-256 digest of `bytes`.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace ks::platform
