// Feeds arbitrary bytes to the two readers of outside DNS messages, and round-trips every
// query that parses through the response writers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dns/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ks::ByteSpan bytes(data, size);
    if (auto q = ks::parse_query(bytes)) {
        // The question is a copy of the packet from byte 12, so a response built on it must
        // parse back to the same name and type.
        if (q->question.size() + 12 > size) std::abort();
        ks::Bytes reply = ks::dns_blocked_response(*q);
        const auto addrs = ks::dns_parse_answers(reply);
        if (q->qtype == ks::kTypeA && addrs.v4.size() != 1) std::abort();
        if (q->qtype == ks::kTypeAaaa && addrs.v6.size() != 1) std::abort();
        (void)ks::dns_servfail(*q);
    }
    const auto answers = ks::dns_parse_answers(bytes);
    // Every address consumed at least its own bytes.
    if (answers.v4.size() * 4 + answers.v6.size() * 16 > size) std::abort();
    return 0;
}
