// The `status` command's request to the local API.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ks::localapi {

/// `fetch_local_status`: GET /status from 127.0.0.1:`port` over plain HTTP with a 3-second limit
/// on the whole exchange. Answers the body as text whatever the status code (invalid UTF-8
/// replaced by U+FFFD), "" when the body cannot be read completely, and {"running":false} when
/// no answer comes. Never fails.
std::string fetch_local_status(std::uint16_t port = 47824,
                               std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace ks::localapi
