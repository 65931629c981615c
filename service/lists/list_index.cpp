#include "lists/list_index.h"

#include <algorithm>
#include <array>
#include <bit>

#include "lists/domain.h"

namespace ks {

ListIndex ListIndex::from_entries(std::vector<std::pair<std::uint64_t, std::uint8_t>> entries) {
    ListIndex index;
    if (entries.empty()) return index;
    std::sort(entries.begin(), entries.end());
    auto data = std::make_shared<Data>();
    // Equal hashes are neighbours after the sort: one entry each, their bits joined.
    for (const auto& [hash, bits] : entries) {
        if (!data->hashes.empty() && data->hashes.back() == hash) {
            data->bits.back() |= bits;
            continue;
        }
        data->hashes.push_back(hash);
        data->bits.push_back(bits);
    }
    std::vector<std::pair<std::uint64_t, std::uint8_t>>().swap(entries);
    data->hashes.shrink_to_fit();
    data->bits.shrink_to_fit();
    // About eight hashes per bucket, as in DomainSet: the bucket index costs a byte per entry.
    const std::size_t n = data->hashes.size();
    const int width = static_cast<int>(std::bit_width(n)) - 3;
    data->shift_bits = static_cast<unsigned>(std::clamp(width, 0, 28));
    const std::size_t buckets = std::size_t{1} << data->shift_bits;
    data->bucket_start.assign(buckets + 1, 0);
    const unsigned shift = 64 - data->shift_bits;
    for (std::uint64_t h : data->hashes)
        ++data->bucket_start[(data->shift_bits == 0 ? 0 : static_cast<std::size_t>(h >> shift)) +
                             1];
    for (std::size_t b = 0; b < buckets; ++b)
        data->bucket_start[b + 1] += data->bucket_start[b];
    index.data_ = std::move(data);
    return index;
}

ListIndex ListIndex::build(const Engine& engine) {
    std::size_t total = engine.allowlist.size();
    for (const auto& set : engine.categories)
        total += set.size();
    std::vector<std::pair<std::uint64_t, std::uint8_t>> entries;
    entries.reserve(total);
    for (std::size_t c = 0; c < kCategoryCount; ++c)
        for (std::uint64_t h : engine.categories[c].hashes())
            entries.emplace_back(h, static_cast<std::uint8_t>(1u << c));
    for (std::uint64_t h : engine.allowlist.hashes())
        entries.emplace_back(h, kAllowlistBit);
    return from_entries(std::move(entries));
}

ListIndex ListIndex::with_allowlist(const DomainSet& allowlist) const {
    std::vector<std::pair<std::uint64_t, std::uint8_t>> entries;
    entries.reserve(size() + allowlist.size());
    if (data_) {
        for (std::size_t i = 0; i < data_->hashes.size(); ++i) {
            const auto bits = static_cast<std::uint8_t>(data_->bits[i] & ~kAllowlistBit);
            if (bits) entries.emplace_back(data_->hashes[i], bits);
        }
    }
    for (std::uint64_t h : allowlist.hashes())
        entries.emplace_back(h, kAllowlistBit);
    return from_entries(std::move(entries));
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
    return data_->hashes.capacity() * sizeof(std::uint64_t) + data_->bits.capacity() +
           data_->bucket_start.capacity() * sizeof(std::uint32_t);
}

}  // namespace ks
