// A set of name hashes: sorted, free of duplicates, immutable once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ks {

/// A sorted, de-duplicated vector of 64-bit name hashes with a small bucket index over their top
/// bits, so a probe touches about two cache lines. The storage is shared and never changes after
/// construction: copies are cheap and any number of threads may read one at once.
class DomainSet {
  public:
    /// The empty set.
    DomainSet() = default;

    /// A set of these hashes in any order, duplicates allowed.
    static DomainSet from_hashes(std::vector<std::uint64_t> hashes);

    /// Number of distinct hashes.
    std::size_t size() const { return data_ ? data_->hashes.size() : 0; }
    /// True when the set holds nothing.
    bool empty() const { return size() == 0; }
    /// True when the hash is in the set.
    bool contains(std::uint64_t hash) const;
    /// True when any of these hashes is in the set. The probes' memory is fetched together, so a
    /// name and its parents cost about one memory round trip instead of one each.
    bool contains_any(std::span<const std::uint64_t> hashes) const;
    /// The hashes in ascending order.
    std::span<const std::uint64_t> hashes() const;
    /// Bytes held by the set (hashes and index).
    std::size_t memory_bytes() const;

  private:
    struct Data {
        std::vector<std::uint64_t> hashes;
        std::vector<std::uint32_t> bucket_start;  // 2^bits + 1 offsets into hashes
        unsigned bits = 0;
    };
    std::shared_ptr<const Data> data_;
};

}  // namespace ks
