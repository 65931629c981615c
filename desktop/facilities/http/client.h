// One HTTP exchange over libcurl, following redirects by hand so that every hop can be
// checked against a scope before anything is sent to it.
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
    std::string ca_file;       ///< extra trust anchors in PEM; empty: the system's
    int max_redirects = 10;
    long connect_timeout_s = 30;
};

/// Checks a URL before a request goes to it (the first and every redirect target).
using HopCheck = std::function<ks::Result<void>(const std::string& url)>;

/// Performs `request`; `cancelled` aborts it at the next transfer callback. Cookies come from
/// and go to `cookies` when given.
ks::Result<HttpResponse> perform_http(HttpRequest request, const ClientOptions& options,
                                      const HopCheck& check, CookieStore* cookies,
                                      const std::atomic<bool>& cancelled);

}  // namespace ksd
