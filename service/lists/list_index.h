// One index over every set the filter consults, so that testing a name costs one probe per
// suffix however many sets there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lists/engine.h"

namespace ks {

/// Every hash of the six category sets and the allowlist once, each with a bit per set that
/// holds it: bit c for the category with index c, kAllowlistBit for the allowlist. Immutable
/// once built and cheap to copy; any number of threads may read one at once.
class ListIndex {
  public:
    static constexpr std::uint8_t kAllowlistBit = 1u << kCategoryCount;
    static constexpr std::uint8_t bit(Category c) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(c));
    }

    /// The empty index.
    ListIndex() = default;
    /// The index of an Engine's seven sets.
    static ListIndex build(const Engine& engine);

    /// The same index with the allowlist replaced by this set; the category bits are kept.
    ListIndex with_allowlist(const DomainSet& allowlist) const;

    /// The bits of every set holding the normalised name or one of its parents that still
    /// holds a "." (never the last label alone): one probe per suffix.
    std::uint8_t lookup(std::string_view name) const;

    /// The Engine the index was built from (its sets rebuilt; not for the query path).
    Engine engine() const;

    /// Number of distinct hashes.
    std::size_t size() const { return data_ ? data_->hashes.size() : 0; }
    /// Bytes held by the index.
    std::size_t memory_bytes() const;

  private:
    struct Data {
        std::vector<std::uint64_t> hashes;        // ascending
        std::vector<std::uint8_t> bits;           // one per hash
        std::vector<std::uint32_t> bucket_start;  // 2^shift_bits + 1 offsets into hashes
        unsigned shift_bits = 0;
    };
    // From hashes in ascending order without duplicates, with their bits.
    static ListIndex from_sorted(std::vector<std::uint64_t> hashes, std::vector<std::uint8_t> bits);
    std::uint8_t bits_of(std::uint64_t hash) const;

    std::shared_ptr<const Data> data_;
};

}  // namespace ks
