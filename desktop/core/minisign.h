// Verification of minisign signatures (Ed25519) against the configured public key.
//
// Public key: base64 of a two-line text whose second line is base64 of "Ed" + key id (8) +
// Ed25519 key (32). Signature: base64 of the signature file: an untrusted comment, a line with
// base64 of algorithm ("Ed" legacy, over the bytes; "ED" prehashed, over their BLAKE2b-512) +
// key id + signature (64), a "trusted comment: " line, and the global signature over the
// signature bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ksd {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

/// Reads the configured public-key text (the base64 form of the key file).
ks::Result<MinisignKey> parse_minisign_key(std::string_view base64_text);

/// Reads a key file's own text (comment line and key line).
ks::Result<MinisignKey> parse_minisign_key_file(std::string_view file_text);

/// Verifies `data` against the base64 text of a signature file; the error says why it failed.
ks::Result<void> verify_minisign(const MinisignKey& key, std::string_view signature_base64,
                                 std::span<const std::uint8_t> data);

}  // namespace ksd
