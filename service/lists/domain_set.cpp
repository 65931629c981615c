#include "lists/domain_set.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace ks {

DomainSet DomainSet::from_hashes(std::vector<std::uint64_t> hashes) {
    DomainSet set;
    if (hashes.empty()) return set;
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    if (hashes.capacity() - hashes.size() > hashes.size() / 8) hashes.shrink_to_fit();

    auto data = std::make_shared<Data>();
    const std::size_t n = hashes.size();
    assert(n < (std::size_t{1} << 32));
    // About eight hashes per bucket: the index costs one byte per entry.
    const int width = static_cast<int>(std::bit_width(n)) - 3;
    data->bits = static_cast<unsigned>(std::clamp(width, 0, 28));
    const std::size_t buckets = std::size_t{1} << data->bits;
    data->bucket_start.assign(buckets + 1, 0);
    std::size_t i = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        data->bucket_start[b] = static_cast<std::uint32_t>(i);
        while (i < n && (data->bits == 0 ? 0 : (hashes[i] >> (64 - data->bits))) == b)
            ++i;
    }
    data->bucket_start[buckets] = static_cast<std::uint32_t>(n);
    data->hashes = std::move(hashes);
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
