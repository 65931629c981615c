/*
 * Reads client queries, builds the filter's own look-up queries and writes replies over plain byte
 * buffers. parse_query keeps the client's question bytes verbatim, so dns_response_header can echo
 * them and dns_write_rr can point back to the name at offset 12. dns_blocked_response and
 * dns_servfail are built on those two. Names are walked label by label with a bounds check at each
 * step.
 */
#include "dns/message.h"

#include "common/utf8.h"

#include <algorithm>
#include <string_view>

namespace ks {
namespace {

constexpr std::size_t kHeaderSize = 12;
// The labels with their length bytes may fill positions 12..266 at most (255 bytes).
constexpr std::size_t kMaxLabelEnd = 267;

std::uint16_t read_u16(ByteSpan b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
    put_u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

// Decodes one label as UTF-8, replacing each maximal invalid subpart by U+FFFD, and lowers
// ASCII letters. Valid sequences are copied unchanged.
void decode_label(ByteSpan label, std::string& out) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    std::size_t i = 0;
    while (i < label.size()) {
        const std::uint8_t b = label[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        // lo and hi bound only the first continuation byte, which excludes overlong forms (E0,
        // F0), surrogates (ED) and code points above U+10FFFF (F4). Later continuation bytes take
        // the full range 80..BF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Bytes 80..C1 and F5..FF can never start a sequence, so each becomes one U+FFFD.
            append_utf8(out, kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < label.size()) {
            const std::uint8_t c = label[j];
            const std::uint8_t min = got == 0 ? lo : 0x80;
            const std::uint8_t max = got == 0 ? hi : 0xBF;
            if (c < min || c > max) break;
            ++got;
            ++j;
        }
        // A broken or truncated sequence becomes one U+FFFD covering the bytes accepted so far,
        // and decoding restarts at the rejected byte. E2 82 at the end gives one U+FFFD. E0 80
        // gives two, because 80 is rejected as E0's continuation and then again as a lead byte.
        if (got < need) {
            append_utf8(out, kReplacement);
            i = j;
            continue;
        }
        out.append(reinterpret_cast<const char*>(label.data() + i), need + 1);
        i = j;
    }
}

// Skips a name starting at p without following pointers; nullopt when it runs off the end.
std::optional<std::size_t> skip_name(ByteSpan m, std::size_t p) {
    while (true) {
        if (p >= m.size()) return std::nullopt;
        const std::uint8_t len = m[p];
        if (len == 0) return p + 1;
        // A pointer (top two bits set) ends the name after its two bytes and is not followed. Any
        // other length byte, 0x40..0xBF included, is read as a label length.
        if (len >= 0xC0) {
            if (p + 2 > m.size()) return std::nullopt;
            return p + 2;
        }
        p += std::size_t{len} + 1;
    }
}

}  // namespace

std::optional<DnsQuery> parse_query(ByteSpan packet) {
    if (packet.size() < kHeaderSize) return std::nullopt;
    const std::uint16_t flags = read_u16(packet, 2);
    if (flags > 0x07FF) return std::nullopt;  // a response, or an opcode other than QUERY
    if (read_u16(packet, 4) != 1) return std::nullopt;

    DnsQuery q;
    q.id = read_u16(packet, 0);
    q.flags = flags;
    std::size_t p = kHeaderSize;
    while (true) {
        if (p >= packet.size()) return std::nullopt;
        const std::uint8_t len = packet[p];
        if (len == 0) break;
        if (len > 63) return std::nullopt;  // compression pointers and reserved label types
        const std::size_t end = p + 1 + len;
        // Both the packet end and the 255-byte name limit are checked before the label is decoded.
        if (end > packet.size() || end > kMaxLabelEnd) return std::nullopt;
        if (p != kHeaderSize) q.name.push_back('.');
        decode_label(packet.subspan(p + 1, len), q.name);
        p = end;
    }
    // The root zero sits at p, so QTYPE and QCLASS need p+1..p+4 inside the packet. The copied
    // question runs from byte 12 to p+5, and any later sections are excluded.
    if (p + 4 >= packet.size()) return std::nullopt;
    q.qtype = read_u16(packet, p + 1);
    q.question.assign(packet.begin() + kHeaderSize, packet.begin() + static_cast<long>(p + 5));
    return q;
}

Bytes dns_build_query(std::uint16_t id, std::string_view name, std::uint16_t qtype) {
    Bytes out;
    out.reserve(kHeaderSize + name.size() + 6);
    put_u16(out, id);
    for (std::uint16_t v : {std::uint16_t{0x0100}, std::uint16_t{1}, std::uint16_t{0},
                            std::uint16_t{0}, std::uint16_t{0}})
        put_u16(out, v);
    std::size_t start = 0;
    // Each dot-separated piece becomes a length byte followed by its bytes, so "a.b" gives 01 'a'
    // 01 'b' before the root zero. An empty name writes only that zero.
    while (!name.empty() && start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        const auto label = name.substr(start, dot - start);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        start = dot + 1;
    }
    out.push_back(0);
    put_u16(out, qtype);
    put_u16(out, 1);
    return out;
}

DnsAddresses dns_parse_answers(ByteSpan m) {
    DnsAddresses out;
    if (m.size() < kHeaderSize + 1) return out;
    const auto qname_end = skip_name(m, kHeaderSize);
    if (!qname_end) return out;
    const std::uint16_t ancount = read_u16(m, 6);
    // Only one question name is skipped, plus its four bytes of QTYPE and QCLASS; the answers are
    // read from there.
    std::size_t p = *qname_end + 4;
    for (std::uint16_t i = 0; i < ancount; ++i) {
        if (p >= m.size()) break;
        const auto owner_end = skip_name(m, p);
        if (!owner_end) break;
        p = *owner_end;
        if (p + 10 > m.size()) break;
        const std::uint16_t type = read_u16(m, p);
        const std::uint16_t rdlength = read_u16(m, p + 8);
        const std::size_t data = p + 10;
        if (data + rdlength > m.size()) break;
        // Other types, and A or AAAA records with an unexpected length, are stepped over by
        // RDLENGTH.
        if (type == kTypeA && rdlength == 4) {
            auto& a = out.v4.emplace_back();
            std::copy_n(m.begin() + static_cast<long>(data), 4, a.begin());
        } else if (type == kTypeAaaa && rdlength == 16) {
            auto& a = out.v6.emplace_back();
            std::copy_n(m.begin() + static_cast<long>(data), 16, a.begin());
        }
        p = data + rdlength;
    }
    return out;
}

Bytes dns_response_header(const DnsQuery& query, std::uint8_t rcode, std::uint16_t answer_count) {
    Bytes out;
    // 28 bytes is one AAAA record as dns_write_rr writes it (2 for the name, 10 fixed, 16 data),
    // the largest this file appends.
    out.reserve(kHeaderSize + query.question.size() + std::size_t{answer_count} * 28);
    put_u16(out, query.id);
    // Opcode and RD are kept from the query, QR and RA are set, and rcode fills the low four bits.
    // Query flags 0x0100 with SERVFAIL give 0x8182.
    put_u16(out, static_cast<std::uint16_t>((query.flags & 0x7900) | 0x8080 | (rcode & 0x0F)));
    put_u16(out, 1);
    put_u16(out, answer_count);
    put_u16(out, 0);
    put_u16(out, 0);
    out.insert(out.end(), query.question.begin(), query.question.end());
    return out;
}

void dns_write_rr(Bytes& message, std::uint16_t type, std::uint32_t ttl, ByteSpan data) {
    // C0 0C is a compression pointer to offset 12, where the copied question name begins. The
    // class written is IN.
    message.push_back(0xC0);
    message.push_back(0x0C);
    put_u16(message, type);
    put_u16(message, 1);
    put_u32(message, ttl);
    put_u16(message, static_cast<std::uint16_t>(data.size()));
    message.insert(message.end(), data.begin(), data.end());
}

Bytes dns_blocked_response(const DnsQuery& query) {
    static constexpr std::array<std::uint8_t, 16> kZeros{};
    if (query.qtype == kTypeA || query.qtype == kTypeAaaa) {
        Bytes out = dns_response_header(query, kRcodeNoError, 1);
        dns_write_rr(out, query.qtype, 60, ByteSpan(kZeros.data(), query.qtype == kTypeA ? 4 : 16));
        return out;
    }
    return dns_response_header(query, kRcodeNoError, 0);
}

Bytes dns_servfail(const DnsQuery& query) {
    return dns_response_header(query, kRcodeServFail, 0);
}

}  // namespace ks
