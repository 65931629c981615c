// Which blocked domains were reported in the last 60 seconds, so that each exact domain text is
// reported at most once a minute.
//
// Every blocked answer asks, so the structure is built for that question: the domains are split
// in shards by hash, each with a mutex of its own, and a shard is one flat table of 16-byte
// slots (a fingerprint of the text and the instant of its report) rather than a map of strings.
// The fingerprint is a 64-bit SipHash of the text under a key drawn at start, so two different
// texts share one only by chance (about one in 2^64 per pair) and nobody can pick names that do.
//
// Memory is bounded whatever the rate of distinct names: a shard that fills up first forgets the
// entries a minute old, then, under a flood, its oldest half; its table shrinks back once the
// names are a minute old. A forgotten domain is reported again when blocked again: a report may
// be repeated, never lost.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace ks {

class BlockReports {
  public:
    /// Remembers at most `capacity` domains at once (rounded up to a power of two per shard).
    explicit BlockReports(std::size_t capacity = kDefaultCapacity);

    /// True when `domain` was not reported in the 60 s before `now`; it then counts as reported
    /// at `now`. An earlier report keeps its instant (asking again does not extend it); one from
    /// after `now` (a clock that went back) still counts.
    bool claim(std::string_view domain, std::chrono::steady_clock::time_point now);

    /// Bytes held by the tables.
    std::size_t memory_bytes();

    /// 262,144 domains (8 MiB of tables when all are in use): far more than anyone browsing is
    /// blocked on in a minute.
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 18;

  private:
    struct Slot {
        std::uint64_t fingerprint = 0;  // 0: empty
        std::chrono::steady_clock::rep at = 0;
    };
    struct Shard {
        std::mutex mutex;
        std::vector<Slot> slots;  // a power of two long, at most half full
        std::size_t used = 0;
    };
    static constexpr std::size_t kShards = 16;

    /// The slot holding `fingerprint` in `slots`, or the empty one where it would go.
    static Slot* find(std::vector<Slot>& slots, std::uint64_t fingerprint);
    std::uint64_t fingerprint(std::string_view domain) const;
    void make_room(Shard& shard, std::chrono::steady_clock::rep now) const;

    std::array<std::uint64_t, 2> key_;
    std::size_t max_per_shard_;
    std::array<Shard, kShards> shards_;
};

}  // namespace ks
