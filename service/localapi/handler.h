// The local HTTP API's routes as one pure function over a request's parts, so every rule can be
// tested and fuzzed without a socket. The server only moves bytes in and out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/config_holder.h"
#include "agent/protection_status.h"
#include "agent/signals.h"
#include "records/category.h"
#include "records/policy.h"

namespace ks::localapi {

/// The largest request body read, in bytes; a POST route answers its 400 for a longer one.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;

/// The filter state's parts the API reaches: the Policy copy (read lock) and block reports.
class FilterAccess {
  public:
    virtual ~FilterAccess() = default;
    /// A copy of the Policy copy, taken under its read lock.
    virtual Policy policy_copy() = 0;
    /// Reports a block (dropped when the domain was reported less than a minute ago).
    virtual void record_block(const std::string& domain, Category category, std::uint8_t level) = 0;
};

/// The shared handles the routes use.
struct ApiContext {
    std::filesystem::path data_dir;
    ConfigHolder& config;
    StatusHolder& status;
    FilterAccess& filter;
    WakeSignal& wake;
};

struct Header {
    std::string name;
    std::string value;
};

struct Answer {
    unsigned status = 200;
    /// In sending order: Content-Type, then the CORS headers when the origin is allowed.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

/// Answers one request. `target` is the raw request target; `body` is the request body as read,
/// or none when it was longer than kMaxRequestBody and left unread.
Answer handle_request(ApiContext& ctx, std::string_view method, std::string_view target,
                      std::span<const Header> headers, std::optional<std::string_view> body);

}  // namespace ks::localapi
