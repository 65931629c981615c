/*
 * Tests the DNS message code on hand-built packets. It covers parsing a query's header and single
 * question; building blocked, SERVFAIL and outgoing query messages byte for byte; and pulling A
 * and AAAA addresses out of a reply. Helpers assemble the 12-byte header, the length-prefixed
 * labels and the resource records. The parser returns an empty optional for anything it refuses.
 */
#include "dns/message.h"

#include <gtest/gtest.h>

#include <string>

namespace ks {
namespace {

// Writes the id, flags and question count big-endian, with the answer, authority and additional
// counts all zero.
Bytes header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd = 1) {
    return {static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id),
            static_cast<std::uint8_t>(flags >> 8),
            static_cast<std::uint8_t>(flags),
            static_cast<std::uint8_t>(qd >> 8),
            static_cast<std::uint8_t>(qd),
            0,
            0,
            0,
            0,
            0,
            0};
}

// Each dot-separated piece becomes a length byte followed by its bytes, and a zero ends the name.
// Lengths are not checked, so a 64-byte label can be built. An empty string gives two zero bytes,
// since the loop runs once with start equal to the size.
void add_name(Bytes& b, const std::string& raw_labels_dotted) {
    std::size_t start = 0;
    while (start <= raw_labels_dotted.size()) {
        auto dot = raw_labels_dotted.find('.', start);
        if (dot == std::string::npos) dot = raw_labels_dotted.size();
        b.push_back(static_cast<std::uint8_t>(dot - start));
        b.insert(b.end(), raw_labels_dotted.begin() + static_cast<long>(start),
                 raw_labels_dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    b.push_back(0);
}

// The question ends with qtype big-endian and class 1. The default flags 0x0100 set only the
// recursion-desired bit.
Bytes query(std::uint16_t id, const std::string& name, std::uint16_t qtype,
            std::uint16_t flags = 0x0100) {
    Bytes b = header(id, flags);
    add_name(b, name);
    b.insert(b.end(),
             {static_cast<std::uint8_t>(qtype >> 8), static_cast<std::uint8_t>(qtype), 0, 1});
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The name is lowered, while question holds the bytes from offset 12 to the end as sent, so
// responses echo the original case.
TEST(DnsMessage, ParseQueryReadsFieldsAndKeepsQuestionCase) {
    const Bytes packet = query(0xBEEF, "WwW.ExAmple.COM", 28);
    const auto q = parse_query(packet);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->id, 0xBEEF);
    EXPECT_EQ(q->flags, 0x0100);
    EXPECT_EQ(q->qtype, 28);
    EXPECT_EQ(q->name, "www.example.com");
    EXPECT_EQ(q->question, Bytes(packet.begin() + 12, packet.end()));
}

TEST(DnsMessage, ParseQueryRefusesWhatItCannotRead) {
    Bytes response = query(1, "a.b", 1, 0x8100);
    Bytes notify = query(1, "a.b", 1, 0x2000);
    Bytes qd0 = query(1, "a.b", 1);
    qd0[5] = 0;
    Bytes qd2 = query(1, "a.b", 1);
    qd2[5] = 2;
    Bytes pointer = header(1, 0x0100);
    pointer.insert(pointer.end(), {0xC0, 0x0C, 0, 1, 0, 1});
    Bytes long_label = query(1, std::string(64, 'a') + ".com", 1);
    Bytes no_class = query(1, "a.b", 1);
    no_class.pop_back();
    Bytes cut_label = header(1, 0x0100);
    cut_label.insert(cut_label.end(), {5, 'a', 'b'});
    // In order: empty; shorter than a header; a header without a question; 13 zero bytes; a
    // response; a non-query opcode; zero questions and two questions; a compression pointer in the
    // question; a 64-byte label; a missing class byte; and a label cut short.
    const Bytes cases[] = {{},  Bytes(11, 0), header(1, 0x0100), Bytes(13, 0), response, notify,
                           qd0, qd2,          pointer,           long_label,   no_class, cut_label};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_FALSE(parse_query(cases[i])) << "case " << i;
    // A root name needs 12 + 1 + 4 = 17 bytes, so every length from 13 to 16 lacks part of the
    // type or class.
    for (std::size_t n = 13; n <= 16; ++n) {
        Bytes root = header(1, 0x0100);
        root.resize(n, 0);
        EXPECT_FALSE(parse_query(root)) << n << " bytes";
    }
}

TEST(DnsMessage, ParseQueryAcceptsRootAndAnyClassAndTrailingSections) {
    // Flags 0 carry no recursion bit, yet the query is read. The root name gives an empty name,
    // and class 3 is accepted.
    Bytes root = header(7, 0);
    root.insert(root.end(), {0, 0, 1, 0, 3});
    const auto q = parse_query(root);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->name, "");
    EXPECT_EQ(q->question.size(), 5u);

    // An additional record is appended and ARCOUNT's low byte set to 1. The question still spans
    // only the 5 name bytes of a.b plus type and class, 9 bytes in all.
    Bytes with_opt = concat(query(2, "a.b", 1), Bytes{0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0});
    with_opt[11] = 1;
    ASSERT_TRUE(parse_query(with_opt));
    EXPECT_EQ(parse_query(with_opt)->question.size(), 9u);
}

TEST(DnsMessage, NameLengthLimitIsPosition267) {
    // Four labels of 63 bytes end at 12 + 4*64 = 268; shorten the last to end exactly at 267.
    const std::string l63(63, 'x');
    const std::string fits = l63 + "." + l63 + "." + l63 + "." + std::string(62, 'y');
    const std::string too_long = l63 + "." + l63 + "." + l63 + "." + l63;
    EXPECT_TRUE(parse_query(query(1, fits, 1)));
    EXPECT_FALSE(parse_query(query(1, too_long, 1)));
}

TEST(DnsMessage, LabelsDecodeAsUtf8WithReplacement) {
    struct Case {
        std::string raw;
        std::string name;
    } cases[] = {
        {"a\xC3\xB1o.es", "a\xC3\xB1o.es"},  // valid two-byte sequence kept
        {"\xC3\x91.es", "\xC3\x91.es"},      // non-ASCII upper case is not lowered
        {"a\xFF"
         "b.es",
         "a\xEF\xBF\xBD"
         "b.es"},                            // invalid byte
        {"\xE2\x82.es", "\xEF\xBF\xBD.es"},  // truncated sequence: one replacement
        {"\xED\xA0\x80.es", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.es"},  // surrogate
    };
    for (const auto& c : cases) {
        const auto q = parse_query(query(1, c.raw, 1));
        ASSERT_TRUE(q) << c.raw;
        EXPECT_EQ(q->name, c.name) << c.raw;
    }
    // A "." inside a label is kept as a character of the name.
    Bytes dotted = header(1, 0x0100);
    dotted.insert(dotted.end(), {3, 'a', '.', 'b', 0, 0, 1, 0, 1});
    EXPECT_EQ(parse_query(dotted)->name, "a.b");
}

// The A answer points back to offset 12 for its name and carries TTL 60 and four zero address
// bytes; SERVFAIL echoes the question with no answer.
TEST(DnsMessage, GoldenBlockedAndServfailResponses) {
    const Bytes packet = query(0x1234, "ab.cd", 1);
    const Bytes question(packet.begin() + 12, packet.end());
    const auto q = parse_query(packet);
    ASSERT_TRUE(q);
    EXPECT_EQ(dns_blocked_response(*q),
              concat(concat(Bytes{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}, question),
                     Bytes{0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0x3C, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(dns_servfail(*q),
              concat(Bytes{0x12, 0x34, 0x81, 0x82, 0, 1, 0, 0, 0, 0, 0, 0}, question));

    // With query flags 0 the third byte is 0x80 rather than 0x81, since the recursion bit is
    // copied from the query. The AAAA answer gets sixteen zero bytes.
    auto aaaa = parse_query(query(0x1234, "ab.cd", 28, 0));
    Bytes expected6 =
        concat(Bytes{0x12, 0x34, 0x80, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}, Bytes(aaaa->question));
    expected6 = concat(expected6, Bytes{0xC0, 0x0C, 0, 28, 0, 1, 0, 0, 0, 0x3C, 0, 16});
    expected6.resize(expected6.size() + 16, 0);
    EXPECT_EQ(dns_blocked_response(*aaaa), expected6);

    // A blocked MX query gets a success header and the question, but no answer record.
    auto mx = parse_query(query(0x1234, "ab.cd", 15));
    EXPECT_EQ(dns_blocked_response(*mx),
              concat(Bytes{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0}, mx->question));
}

TEST(DnsMessage, ResponseHeaderKeepsOnlyOpcodeAndRd) {
    DnsQuery q;
    q.id = 1;
    q.flags = 0x07FF;  // every bit a query may carry
    // The high byte 0x07 carries the recursion, truncation and authority bits. Only the recursion
    // bit survives beside the response bit, giving 0x81, and the low byte is built anew, giving
    // 0x83 with 3 as the second argument.
    const Bytes out = dns_response_header(q, 3, 0);
    EXPECT_EQ(out[2], 0x81);
    EXPECT_EQ(out[3], 0x83);
}

TEST(DnsMessage, BuildQueryGolden) {
    // Id 1 and flags 0x0100 lead, and parsing the result gives the name back.
    const Bytes out = dns_build_query(1, "www.example.co", 1);
    const Bytes expected = {0, 1,   1,   0,   0,   1,   0,   0,   0, 0,   0,   0, 3, 'w', 'w', 'w',
                            7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 2, 'c', 'o', 0, 0, 1,   0,   1};
    EXPECT_EQ(out, expected);
    const auto back = parse_query(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "www.example.co");
}

// Turns a query into a reply by setting the response bit and the answer count's low byte, then
// appends the records.
Bytes reply_with(const std::vector<Bytes>& records) {
    Bytes m = query(1, "a.b", 1);
    m[2] = 0x81;
    m[7] = static_cast<std::uint8_t>(records.size());
    for (const auto& r : records)
        m = concat(m, r);
    return m;
}

// Each record names offset 12 by pointer, with class 1, TTL 256 and a one-byte length, so data
// must stay under 256 bytes.
Bytes rr(std::uint16_t type, Bytes data) {
    Bytes r = {0xC0,
               0x0C,
               static_cast<std::uint8_t>(type >> 8),
               static_cast<std::uint8_t>(type),
               0,
               1,
               0,
               0,
               1,
               0,
               0,
               static_cast<std::uint8_t>(data.size())};
    return concat(r, data);
}

TEST(DnsMessage, ParseAnswersSkipsOtherRecordsAndStopsAtDamage) {
    const Bytes cname = rr(5, {3, 'w', 'w', 'w', 0xC0, 0x0C});
    const Bytes a1 = rr(1, {10, 0, 0, 1});
    const Bytes a2 = rr(1, {10, 0, 0, 2});
    const Bytes v6 = rr(28, Bytes(16, 0x20));
    const Bytes odd = rr(1, {1, 2, 3});  // an A record of the wrong size is skipped

    // The CNAME and the three-byte A record are skipped, not treated as damage, so both good A
    // records and the AAAA record are read.
    auto got = dns_parse_answers(reply_with({cname, a1, odd, a2, v6}));
    ASSERT_EQ(got.v4.size(), 2u);
    EXPECT_EQ(got.v4[0], (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_EQ(got.v4[1], (std::array<std::uint8_t, 4>{10, 0, 0, 2}));
    ASSERT_EQ(got.v6.size(), 1u);
    EXPECT_EQ(got.v6[0][0], 0x20);

    // Cutting two bytes leaves the last A record short; parsing stops there and keeps the records
    // read before it.
    Bytes cut = reply_with({cname, a1, a2});
    cut.resize(cut.size() - 2);
    got = dns_parse_answers(cut);
    ASSERT_EQ(got.v4.size(), 1u);
    EXPECT_EQ(got.v4[0][3], 1);

    // ANCOUNT larger than the records present, and messages too short to hold a question.
    Bytes lying = reply_with({a1});
    // An ANCOUNT of 200 with only one record present still yields that record.
    lying[7] = 200;
    EXPECT_EQ(dns_parse_answers(lying).v4.size(), 1u);
    EXPECT_TRUE(dns_parse_answers(Bytes(12, 0)).v4.empty());
    // A question with label length 5 but only one byte of it gives no answers.
    EXPECT_TRUE(
        dns_parse_answers(Bytes{0, 1, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 5, 'a'}).v4.empty());
}

}  // namespace
}  // namespace ks
