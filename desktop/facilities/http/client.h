// One HTTP exchange over libcurl, following redirects by hand so that every redirect target
// can be checked against a scope before anything is sent to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ksd {

class CookieStore;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::vector<std::uint8_t> body;
    bool has_body = false;
};

struct HttpResponse {
    long status = 0;
    std::string status_text;
    std::string url;  ///< the final URL after redirects
    Headers headers;
    std::vector<std::uint8_t> body;
};

struct ClientOptions {
    std::string ca_file;  ///< extra trust anchors in PEM; empty: the system's
    int max_redirects = 10;
    long connect_timeout_s = 30;
    /// The whole exchange, every redirect hop included, ends after this many seconds; 0: no
    /// limit.
    long timeout_s = 0;
    /// The exchange ends when no byte has moved for this many seconds (a stalled server or
    /// line); 0: never.
    long stall_timeout_s = 0;
};

/// Checks a redirect target before the request goes on to it.
using HopCheck = std::function<ks::Result<void>(const std::string& url)>;

/// Performs `request` and reads the whole body. The caller has checked `request.url`; `check`
/// runs on every redirect target before anything is sent there, and its error ends the
/// exchange. `cancelled` aborts it at the next transfer callback, which libcurl makes at least
/// once a second even while nothing arrives ("petición cancelada").
/// Cookies come from and go to `cookies` when given. Transport failures (connection, TLS,
/// the options' time and stall limits) answer "error de red: " and libcurl's description.
ks::Result<HttpResponse> perform_http(HttpRequest request, const ClientOptions& options,
                                      const HopCheck& check, CookieStore* cookies,
                                      const std::atomic<bool>& cancelled);

}  // namespace ksd
