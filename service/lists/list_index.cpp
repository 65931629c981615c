/*
 * Merges the category sets and the allowlist into one ascending array of distinct hashes, each
 * with a byte whose bit s marks membership in set s, and answers name queries from it. from_sorted
 * adds a table of bucket offsets keyed on each hash's top bits, so bits_of searches only one small
 * slice. Copies share the read-only Data, and a null pointer is the empty index.
 */
#include "lists/list_index.h"

#include <algorithm>
#include <array>
#include <bit>

#include "lists/domain.h"

namespace ks {

namespace {

// Appends hashes in ascending order; an equal hash joins its bits to the last entry.
struct Appender {
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint8_t> bits;
    // Input must arrive in ascending order: only the last entry is compared, so an equal hash that
    // is not adjacent would become a second entry.
    void add(std::uint64_t hash, std::uint8_t b) {
        if (!hashes.empty() && hashes.back() == hash) {
            bits.back() |= b;
            return;
        }
        hashes.push_back(hash);
        bits.push_back(b);
    }
};

}  // namespace

ListIndex ListIndex::from_sorted(std::vector<std::uint64_t> hashes,
                                 std::vector<std::uint8_t> bits) {
    ListIndex index;
    // No hashes leaves data_ null instead of building an empty table, and lookup treats null as
    // empty.
    if (hashes.empty()) return index;
    auto data = std::make_shared<Data>();
    hashes.shrink_to_fit();
    bits.shrink_to_fit();
    data->hashes = std::move(hashes);
    data->bits = std::move(bits);
    // About eight hashes per bucket, as in DomainSet: the bucket index costs a byte per entry.
    const std::size_t n = data->hashes.size();
    // Example: n = 1000 gives bit_width 10, width 7, and 128 buckets of about 7.8 hashes each.
    // Fewer than 8 hashes clamp to 0, which is one bucket holding everything.
    const int width = static_cast<int>(std::bit_width(n)) - 3;
    data->shift_bits = static_cast<unsigned>(std::clamp(width, 0, 28));
    const std::size_t buckets = std::size_t{1} << data->shift_bits;
    data->bucket_start.assign(buckets + 1, 0);
    const unsigned shift = 64 - data->shift_bits;
    // Counts each bucket into the slot after it, and the prefix sum below turns the counts into
    // start offsets. Ascending hashes have ascending top bits, so each bucket's hashes are
    // contiguous. A shift of 64 is undefined for a 64-bit value, hence the zero case.
    for (std::uint64_t h : data->hashes)
        ++data->bucket_start[(data->shift_bits == 0 ? 0 : static_cast<std::size_t>(h >> shift)) +
                             1];
    for (std::size_t b = 0; b < buckets; ++b)
        data->bucket_start[b + 1] += data->bucket_start[b];
    index.data_ = std::move(data);
    return index;
}

ListIndex ListIndex::build(const Engine& engine) {
    // The seven sets are sorted already: merged in one pass, without a copy of them all.
    std::array<std::span<const std::uint64_t>, kCategoryCount + 1> runs;
    std::size_t total = 0;
    for (std::size_t c = 0; c < kCategoryCount; ++c)
        runs[c] = engine.categories[c].hashes();
    runs[kCategoryCount] = engine.allowlist.hashes();
    for (const auto& r : runs)
        total += r.size();
    Appender out;
    out.hashes.reserve(total);
    out.bits.reserve(total);
    std::array<std::size_t, kCategoryCount + 1> at{};
    while (true) {
        // The strict < keeps the lowest run on ties. The other runs' copies of that hash come next
        // and Appender ORs their bits in, so a hash in three sets becomes one entry with three
        // bits.
        std::size_t best = runs.size();
        for (std::size_t r = 0; r < runs.size(); ++r)
            if (at[r] < runs[r].size() &&
                (best == runs.size() || runs[r][at[r]] < runs[best][at[best]]))
                best = r;
        if (best == runs.size()) break;
        // Run r gets bit 1 << r, so the allowlist, placed last at index kCategoryCount, gets
        // exactly kAllowlistBit.
        out.add(runs[best][at[best]++], static_cast<std::uint8_t>(1u << best));
    }
    return from_sorted(std::move(out.hashes), std::move(out.bits));
}

ListIndex ListIndex::with_allowlist(const DomainSet& allowlist) const {
    const auto allow = allowlist.hashes();
    Appender out;
    out.hashes.reserve(size() + allow.size());
    out.bits.reserve(size() + allow.size());
    std::size_t i = 0, j = 0;
    const std::size_t n = size();
    while (i < n || j < allow.size()) {
        // On equal hashes the allowlist side is taken first and the old entry follows, where
        // Appender joins its category bits. Old entries whose only bit was the allowlist's vanish.
        if (j == allow.size() || (i < n && data_->hashes[i] < allow[j])) {
            const auto bits = static_cast<std::uint8_t>(data_->bits[i] & ~kAllowlistBit);
            if (bits) out.add(data_->hashes[i], bits);
            ++i;
        } else {
            out.add(allow[j++], kAllowlistBit);
        }
    }
    return from_sorted(std::move(out.hashes), std::move(out.bits));
}

std::uint8_t ListIndex::bits_of(std::uint64_t hash) const {
    const Data& d = *data_;
    const std::size_t b =
        d.shift_bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - d.shift_bits));
    const auto first = d.hashes.begin() + d.bucket_start[b];
    const auto last = d.hashes.begin() + d.bucket_start[b + 1];
    const auto it = std::lower_bound(first, last, hash);
    if (it == last || *it != hash) return 0;
    return d.bits[static_cast<std::size_t>(it - d.hashes.begin())];
}

std::uint8_t ListIndex::lookup(std::string_view name) const {
    if (!data_) return 0;
    std::uint8_t bits = 0;
    std::string_view current = name;
    for (;;) {
        bits |= bits_of(domain_hash(current));
        // Example: "a.b.example.com" probes itself, then "b.example.com" and "example.com", and
        // stops before "com". A name without a dot probes only itself.
        const auto dot = current.find('.');
        // Never the last label alone: a parent is tried only while it still holds a ".".
        if (dot == std::string_view::npos || current.find('.', dot + 1) == std::string_view::npos)
            return bits;
        current.remove_prefix(dot + 1);
    }
}

Engine ListIndex::engine() const {
    Engine e;
    if (!data_) return e;
    std::array<std::vector<std::uint64_t>, kCategoryCount + 1> sets;
    for (std::size_t i = 0; i < data_->hashes.size(); ++i)
        for (std::size_t s = 0; s <= kCategoryCount; ++s)
            if (data_->bits[i] & (1u << s)) sets[s].push_back(data_->hashes[i]);
    for (std::size_t c = 0; c < kCategoryCount; ++c)
        e.categories[c] = DomainSet::from_hashes(std::move(sets[c]));
    e.allowlist = DomainSet::from_hashes(std::move(sets[kCategoryCount]));
    return e;
}

std::size_t ListIndex::memory_bytes() const {
    if (!data_) return 0;
    // Counts capacities, not sizes, so any slack that shrink_to_fit left in place is counted too.
    return data_->hashes.capacity() * sizeof(std::uint64_t) + data_->bits.capacity() +
           data_->bucket_start.capacity() * sizeof(std::uint32_t);
}

}  // namespace ks
