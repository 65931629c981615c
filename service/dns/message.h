// The DNS wire format as this filter reads and writes it: pure functions over byte spans.
//
// Replies from the upstream resolver are never parsed for forwarding; only the filter's own
// safe-search look-ups are read back (dns_parse_answers). No function here follows a
// compression pointer, so no message can make a parse loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ks {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

/// Record and query types the filter itself deals with.
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeHttps = 65;

/// Response codes the filter writes.
inline constexpr std::uint8_t kRcodeNoError = 0;
inline constexpr std::uint8_t kRcodeServFail = 2;

/// One client query, parsed.
struct DnsQuery {
    /// Labels decoded as UTF-8 (invalid sequences become U+FFFD), A-Z lowered, joined by ".".
    std::string name;
    /// The question section exactly as the client sent it (name, QTYPE, QCLASS).
    Bytes question;
    std::uint16_t id = 0;
    std::uint16_t qtype = 0;
    /// The header flags word as received.
    std::uint16_t flags = 0;
};

/// Addresses read out of a reply, each in wire order.
struct DnsAddresses {
    std::vector<std::array<std::uint8_t, 4>> v4;
    std::vector<std::array<std::uint8_t, 16>> v6;
};

/// Reads a standard query with exactly one uncompressed question; nullopt for anything else
/// (the caller then forwards the raw packet).
std::optional<DnsQuery> parse_query(ByteSpan packet);

/// Builds a recursive query (RD set) for name, which must be a valid host name.
Bytes dns_build_query(std::uint16_t id, std::string_view name, std::uint16_t qtype);

/// Reads the A and AAAA records of the answer section. Never fails: a damaged message yields
/// the addresses read before the damage.
DnsAddresses dns_parse_answers(ByteSpan message);

/// Header plus the copied question; the caller must append exactly answer_count records.
Bytes dns_response_header(const DnsQuery& query, std::uint8_t rcode, std::uint16_t answer_count);

/// Appends one answer record whose owner is the question's name (pointer to offset 12).
void dns_write_rr(Bytes& message, std::uint16_t type, std::uint32_t ttl, ByteSpan data);

/// 0.0.0.0 for A, :: for AAAA (TTL 60), NOERROR without records for any other type.
Bytes dns_blocked_response(const DnsQuery& query);

/// SERVFAIL without records.
Bytes dns_servfail(const DnsQuery& query);

}  // namespace ks
