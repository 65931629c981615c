#include "platform/sha256.h"

#include <openssl/evp.h>

#include <cassert>

namespace ks::platform {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // EVP_Digest fails only when the library itself is broken: an invariant, not input.
    const int ok =
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    assert(ok == 1 && length == digest.size());
    (void)ok;
    return digest;
}

}  // namespace ks::platform
