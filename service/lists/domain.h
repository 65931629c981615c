// Domain names as the block lists hold them: normalised text and its 64-bit FNV-1a hash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

/// Longest name accepted, in bytes.
inline constexpr std::size_t kMaxDomainLength = 253;

/// The normalised form of a name: Unicode white space trimmed, trailing dots removed, ASCII
/// lower-cased; absent when empty, starting with "#", without any ".", longer than 253 bytes, or
/// holding any byte other than letters, digits, "-", "." and "_". Label rules are not checked.
std::optional<std::string> normalize_domain(std::string_view text);

/// The part of `text` that `normalize_domain` keeps, before lower-casing; absent when rejected.
/// Lets bulk loaders hash without building a string per line.
std::optional<std::string_view> normalized_view(std::string_view text);

/// 64-bit FNV-1a over the bytes of a normalised name (offset basis cbf29ce484222325, prime
/// 100000001b3); the empty text hashes to the offset basis.
constexpr std::uint64_t domain_hash(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : name) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

/// `domain_hash` of the ASCII lower-case form of `view` (equal to it for a normalised name).
constexpr std::uint64_t domain_hash_folded(std::string_view view) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : view) {
        auto b = static_cast<std::uint8_t>(c);
        if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + ('a' - 'A'));
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace ks
