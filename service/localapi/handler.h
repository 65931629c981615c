// The local HTTP API's routes as one pure function over a request's parts, so every rule can be
// tested and fuzzed without a socket. The server only moves bytes in and out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/shared_state.h"

namespace ks::localapi {

/// The largest request body read, in bytes; a POST route answers its 400 for a longer one.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;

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
Answer handle_request(SharedState& state, std::string_view method, std::string_view target,
                      std::span<const Header> headers, std::optional<std::string_view> body);

}  // namespace ks::localapi
