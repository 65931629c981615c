#include "proxy/block_reports.h"

#include <algorithm>
#include <bit>
#include <random>

namespace ks {

namespace {

using Rep = std::chrono::steady_clock::rep;

constexpr Rep kMinute =
    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(60))
        .count();
constexpr std::size_t kFirstSlots = 64;

// Gone once a whole 60 s have passed since the report; a report from after now stays.
bool expired(Rep at, Rep now) {
    return now - at >= kMinute;
}

std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

// SipHash-2-4 (Aumasson and Bernstein) of `text` under the 128-bit key `k`.
std::uint64_t siphash(const std::array<std::uint64_t, 2>& k, std::string_view text) {
    std::uint64_t v0 = k[0] ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k[1] ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k[0] ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k[1] ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    auto word = [](const char* p, std::size_t n) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < n; ++i)
            m |= std::uint64_t{static_cast<std::uint8_t>(p[i])} << (8 * i);
        return m;
    };
    auto absorb = [&](std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    };
    const char* p = text.data();
    std::size_t left = text.size();
    for (; left >= 8; p += 8, left -= 8)
        absorb(word(p, 8));
    absorb((std::uint64_t{text.size()} << 56) | word(p, left));
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

BlockReports::Slot* BlockReports::find(std::vector<Slot>& slots, std::uint64_t fingerprint) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = fingerprint & mask;; i = (i + 1) & mask)
        if (slots[i].fingerprint == fingerprint || slots[i].fingerprint == 0) return &slots[i];
}

BlockReports::BlockReports(std::size_t capacity)
    : max_per_shard_(std::bit_ceil(std::max<std::size_t>(capacity / kShards, 2))) {
    std::random_device source;
    for (auto& k : key_)
        k = (std::uint64_t{source()} << 32) | source();
}

std::uint64_t BlockReports::fingerprint(std::string_view domain) const {
    const std::uint64_t h = siphash(key_, domain);
    return h == 0 ? 1 : h;  // 0 marks an empty slot
}

bool BlockReports::claim(std::string_view domain, std::chrono::steady_clock::time_point now) {
    const std::uint64_t fp = fingerprint(domain);
    const Rep at = now.time_since_epoch().count();
    // The top bits pick the shard and the low ones the slot, so the two do not correlate.
    Shard& shard = shards_[fp >> 60];
    std::lock_guard lock(shard.mutex);
    if (shard.slots.empty()) shard.slots.resize(std::min(kFirstSlots, 2 * max_per_shard_));
    Slot* slot = find(shard.slots, fp);
    if (slot->fingerprint == fp) {
        if (!expired(slot->at, at)) return false;
        slot->at = at;
        return true;
    }
    if ((shard.used + 1) * 2 > shard.slots.size()) {
        make_room(shard, at);
        slot = find(shard.slots, fp);
    }
    *slot = Slot{fp, at};
    ++shard.used;
    return true;
}

// Rebuilds a shard's table without its expired entries, sized for what remains (at most a quarter
// full), so it grows with a flood and shrinks again at a later rebuild once those names are a
// minute old. When more than half the maximum number of domains remain, only the newest half is
// kept.
void BlockReports::make_room(Shard& shard, Rep now) const {
    std::vector<Slot> live;
    live.reserve(shard.used);
    for (const Slot& s : shard.slots)
        if (s.fingerprint != 0 && !expired(s.at, now)) live.push_back(s);
    if (live.size() > max_per_shard_ / 2) {
        const auto keep = static_cast<std::ptrdiff_t>(max_per_shard_ / 2);
        std::nth_element(live.begin(), live.begin() + keep, live.end(),
                         [](const Slot& a, const Slot& b) { return a.at > b.at; });
        live.resize(static_cast<std::size_t>(keep));
    }
    std::size_t size = std::min(kFirstSlots, 2 * max_per_shard_);
    while (size < 2 * max_per_shard_ && size < 4 * (live.size() + 1))
        size *= 2;
    shard.slots = std::vector<Slot>(size);  // the old table's memory goes back
    for (const Slot& s : live)
        *find(shard.slots, s.fingerprint) = s;
    shard.used = live.size();
}

std::size_t BlockReports::memory_bytes() {
    std::size_t bytes = 0;
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        bytes += shard.slots.capacity() * sizeof(Slot);
    }
    return bytes;
}

}  // namespace ks
