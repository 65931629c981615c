// The embedded web assets: a read-only table fixed at build time, found through a perfect-hash
// index, and the rule that maps a request URL to an asset and a content type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ksd {

struct AssetEntry {
    std::string_view path;                 ///< absolute, beginning with "/"
    std::span<const std::uint8_t> brotli;  ///< one Brotli stream
};

/// A table with a hash-and-displace index: slot = hash(path, seeds[hash(path, 0) % buckets])
/// % slots. Every slot holds one entry; lookups compare the path, so unknown names miss.
struct AssetIndex {
    std::span<const std::uint32_t> seeds;
    std::span<const AssetEntry> slots;
};

/// FNV-1a over the seed and the text; the build tool and the lookup share it.
std::uint32_t asset_hash(std::string_view text, std::uint32_t seed);

/// The entry for an exact path, or nullptr.
const AssetEntry* find_asset(const AssetIndex& index, std::string_view path);

/// Seeds for `paths` so that every path gets its own slot (slots == paths.size()); used by the
/// build tool. Fails only on duplicate paths.
ks::Result<std::vector<std::uint32_t>> build_asset_seeds(const std::vector<std::string>& paths,
                                                          std::vector<std::size_t>& slot_of_path);

/// The asset name a request URL asks for: query and fragment cut, the origin removed, one
/// trailing "/" dropped, percent-decoded (invalid UTF-8 replaced); "index.html" when empty.
std::string requested_name(std::string_view url, std::string_view origin);

/// The content type for a requested name (by its extension; none means an HTML route).
std::string_view content_type_for(std::string_view name);

/// The served entry for a requested name: the first of "/name", "/name.html",
/// "/name/index.html", "/index.html" that exists.
ks::Result<const AssetEntry*> resolve_asset(const AssetIndex& index, std::string_view name);

/// Decompresses one Brotli stream.
ks::Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data);

}  // namespace ksd
