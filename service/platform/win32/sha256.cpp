#include "platform/sha256.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cassert>
#include <limits>

namespace ks::platform {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // CNG fails here only when the system's provider itself is broken: an invariant, not input.
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    assert(BCRYPT_SUCCESS(status));
    status = ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    assert(BCRYPT_SUCCESS(status));
    // BCryptHashData takes at most 4 GiB at a time.
    std::span<const std::uint8_t> rest = bytes;
    while (!rest.empty()) {
        const std::size_t n = std::min<std::size_t>(rest.size(), std::numeric_limits<ULONG>::max());
        status = ::BCryptHashData(hash, const_cast<PUCHAR>(rest.data()), static_cast<ULONG>(n), 0);
        assert(BCRYPT_SUCCESS(status));
        rest = rest.subspan(n);
    }
    status = ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    assert(BCRYPT_SUCCESS(status));
    (void)status;
    ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(alg, 0);
    return digest;
}

}  // namespace ks::platform
