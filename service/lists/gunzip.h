// Decompression of gzip block lists, bounded so a hostile file cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ks {

/// Largest decompressed list accepted (a list of millions of names stays far below it).
inline constexpr std::size_t kMaxListBytes = std::size_t{256} << 20;

/// The error text of every damaged list.
inline constexpr const char* kDamagedList = "lista dañada (gzip)";

/// Decompresses one gzip member fed in chunks, handing the output on in chunks, so a caller
/// that parses as it goes never holds the whole text. The trailer's CRC-32 and length are
/// checked by `finish`; bytes after the first member are ignored. Errors are the cause only
/// (callers put "lista dañada (gzip)" above it).
class GzipReader {
  public:
    /// A reader that fails once the output passes `max_bytes`.
    explicit GzipReader(std::size_t max_bytes = kMaxListBytes);
    ~GzipReader();
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    /// Decompresses `input`, calling `sink` with each chunk of output (valid during the call).
    Result<void> feed(std::span<const std::uint8_t> input,
                      const std::function<void(std::string_view)>& sink);

    /// Succeeds when the member ended with a matching trailer.
    Result<void> finish() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The decompressed text of one gzip stream, its checksum and length checked and its bytes
/// valid UTF-8; else "lista dañada (gzip)" with the cause below it. `max_bytes` caps the
/// decompressed size.
Result<std::string> gunzip_list(std::span<const std::uint8_t> bytes,
                                std::size_t max_bytes = kMaxListBytes);

}  // namespace ks
