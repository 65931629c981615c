// Requests, responses and client options shared by the blocking and the asynchronous HTTPS
// clients of the service (device API, list feed, DNS over HTTPS).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks {

/// A host name whose connections go to fixed socket addresses instead of a name lookup.
struct PinnedHost {
    /// Host name as it appears in request URLs (compared without regard to case).
    std::string host;
    /// Socket addresses tried in this order: "1.1.1.3:443", "[::1]:8443".
    std::vector<std::string> addresses;
};

/// Settings fixed when a client is built; every client built with the same options behaves
/// the same on every machine (no environment variable changes them, except the system proxy
/// when use_proxy is set).
struct HttpClientOptions {
    /// Limit on one whole exchange: connecting, sending and reading the full body. 0 = none.
    std::chrono::milliseconds total_timeout{0};
    /// Pooled connections idle this long are never reused and are closed.
    std::chrono::seconds pool_idle_timeout{90};
    /// Hosts that must never reach the system's name service.
    std::vector<PinnedHost> pinned_hosts;
    /// false: no proxy at all, proxy environment variables included.
    bool use_proxy = true;
    /// A PEM file of trusted CAs used instead of the system store (tests). Empty: system store.
    std::string ca_file;
    /// Largest response body accepted; a longer one fails the request. 0 = no limit.
    std::size_t max_response_bytes = 0;
    /// Redirects followed (http and https only). 0: a redirect is returned as the response.
    long max_redirects = 10;
    /// Refuse plain http:// URLs.
    bool https_only = false;
    /// Asynchronous client only: connections open at once to one host (0 = no limit). Further
    /// requests wait for a free connection; over HTTP/2 each connection carries many requests.
    long max_host_connections = 0;
};

struct HttpRequest {
    /// "GET", "POST", "PUT", "DELETE", "PATCH" or "HEAD".
    std::string method = "GET";
    std::string url;
    /// Sent in this order. Names as given.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Raw body bytes; sent for every method except GET and HEAD when not empty (always for
    /// POST).
    std::string body;
    /// The asynchronous client only: wait for a connection being opened to the same host that
    /// may multiplex, rather than open one more. Requests that wait on a connect that then
    /// fails stay waiting until their time-out, so callers turn it off while the host is not
    /// known to be reachable.
    bool wait_for_multiplexing = true;
};

struct HttpResponse {
    /// Final status code (after redirects).
    int status = 0;
    /// Headers of the final response, in order; names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Raw body bytes.
    std::string body;
    /// URL of the final response.
    std::string url;

    /// The first header with this lower-case name, or nullptr.
    const std::string* header(std::string_view lower_name) const {
        for (const auto& [k, v] : headers)
            if (k == lower_name) return &v;
        return nullptr;
    }
};

}  // namespace ks
