/*
 * Builds and probes DomainSet: from_hashes scatters hashes into 2^bits buckets by their top bits,
 * sorts and de-duplicates each bucket in place, and keeps the hashes with a table of bucket start
 * offsets. Probes compute the bucket the same way and binary-search only that bucket's range.
 */
#include "lists/domain_set.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace ks {

DomainSet DomainSet::from_hashes(std::vector<std::uint64_t> hashes) {
    DomainSet set;
    if (hashes.empty()) return set;
    const std::size_t n = hashes.size();
    // Offsets are stored as uint32, so the count must fit in 32 bits.
    assert(n < (std::size_t{1} << 32));
    auto data = std::make_shared<Data>();
    // About eight hashes per bucket: the index costs one byte per entry.
    const int width = static_cast<int>(std::bit_width(n)) - 3;
    // For n = 1,000,000, bit_width is 20, so bits is 17: 131072 buckets holding about 7.6 hashes
    // each. Fewer than 8 hashes give 0 bits, one bucket.
    data->bits = static_cast<unsigned>(std::clamp(width, 0, 28));
    const unsigned shift = 64 - data->bits;
    const auto bucket_of = [&](std::uint64_t h) {
        // Zero bits is special-cased because shifting a 64-bit value by 64 is undefined.
        return data->bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> shift);
    };
    const std::size_t buckets = std::size_t{1} << data->bits;

    // Hashes are uniform, so scattering them by their top bits sorts all but a few per bucket:
    // much cheaper than a full comparison sort of a million-entry list.
    std::vector<std::uint32_t> start(buckets + 1, 0);
    for (std::uint64_t h : hashes)
        ++start[bucket_of(h) + 1];
    // Each bucket's count sits one slot ahead, so this prefix sum turns start[b] into bucket b's
    // first index and start[buckets] into n.
    for (std::size_t b = 0; b < buckets; ++b)
        start[b + 1] += start[b];
    std::vector<std::uint64_t> sorted(n);
    {
        // A write cursor per bucket, starting at each bucket's first index.
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::uint64_t h : hashes)
            sorted[next[bucket_of(h)]++] = h;
    }
    // Releases the input's storage now that sorted holds every hash.
    std::vector<std::uint64_t>().swap(hashes);

    // Sort each bucket and drop duplicates (equal hashes share a bucket), compacting in place.
    std::size_t out = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        const auto first = sorted.begin() + start[b];
        const auto last = sorted.begin() + start[b + 1];
        std::sort(first, last);
        const auto unique_end = std::unique(first, last);
        // first and last were read before start[b] is overwritten, and out never passes first, so
        // the compaction moves hashes left without overwriting any not yet copied.
        start[b] = static_cast<std::uint32_t>(out);
        for (auto it = first; it != unique_end; ++it)
            sorted[out++] = *it;
    }
    start[buckets] = static_cast<std::uint32_t>(out);
    sorted.resize(out);
    // Shrinks only when more than an eighth of out would be spare capacity.
    if (sorted.capacity() - out > out / 8) sorted.shrink_to_fit();
    data->hashes = std::move(sorted);
    data->bucket_start = std::move(start);
    set.data_ = std::move(data);
    return set;
}

bool DomainSet::contains(std::uint64_t hash) const {
    if (!data_) return false;
    const Data& d = *data_;
    const std::size_t b = d.bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - d.bits));
    const auto first = d.hashes.begin() + d.bucket_start[b];
    const auto last = d.hashes.begin() + d.bucket_start[b + 1];
    return std::binary_search(first, last, hash);
}

bool DomainSet::contains_any(std::span<const std::uint64_t> hashes) const {
    if (!data_) return false;
    const Data& d = *data_;
    constexpr std::size_t kBatch = 16;
    std::size_t bucket[kBatch];
    // Batches of 16 in three passes (bucket offsets, then each bucket's first hash, then the
    // searches), so the memory loads of a batch overlap.
    for (std::size_t at = 0; at < hashes.size(); at += kBatch) {
        const std::size_t n = std::min(kBatch, hashes.size() - at);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t h = hashes[at + i];
            bucket[i] = d.bits == 0 ? 0 : static_cast<std::size_t>(h >> (64 - d.bits));
            __builtin_prefetch(&d.bucket_start[bucket[i]]);
        }
        for (std::size_t i = 0; i < n; ++i)
            __builtin_prefetch(&d.hashes[d.bucket_start[bucket[i]]]);
        for (std::size_t i = 0; i < n; ++i) {
            const auto first = d.hashes.begin() + d.bucket_start[bucket[i]];
            const auto last = d.hashes.begin() + d.bucket_start[bucket[i] + 1];
            if (std::binary_search(first, last, hashes[at + i])) return true;
        }
    }
    return false;
}

std::span<const std::uint64_t> DomainSet::hashes() const {
    if (!data_) return {};
    return data_->hashes;
}

std::size_t DomainSet::memory_bytes() const {
    if (!data_) return 0;
    return data_->hashes.capacity() * sizeof(std::uint64_t) +
           data_->bucket_start.capacity() * sizeof(std::uint32_t);
}

}  // namespace ks
