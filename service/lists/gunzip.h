// Decompression of a gzip block list, bounded so a hostile file cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace ks {

/// Largest decompressed list accepted (a list of millions of names stays far below it).
inline constexpr std::size_t kMaxListBytes = std::size_t{256} << 20;

/// The error text of every damaged list.
inline constexpr const char* kDamagedList = "lista dañada (gzip)";

/// The decompressed text of one gzip stream, its checksum and length checked and its bytes
/// valid UTF-8; else "lista dañada (gzip)" with the cause below it. Bytes after the first gzip
/// member are ignored. `max_bytes` caps the decompressed size.
Result<std::string> gunzip_list(std::span<const std::uint8_t> bytes,
                                std::size_t max_bytes = kMaxListBytes);

}  // namespace ks
