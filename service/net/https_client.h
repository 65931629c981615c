// The blocking HTTPS client: one call performs one whole exchange on the calling thread.
//
// Meant for the worker's jobs (device API, list feed), which run off the DNS threads. Safe to
// call from several threads at once; connections, TLS sessions and pinned addresses are
// shared between calls, and a pooled connection idle for pool_idle_timeout is not reused.
#pragma once

#include <memory>

#include "common/result.h"
#include "net/http_types.h"

namespace ks {

class HttpsClient {
  public:
    /// Builds a client; fails only on options that cannot work (a bad pinned address).
    static Result<std::shared_ptr<HttpsClient>> create(HttpClientOptions options);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    /// Performs the request, blocking until the response body has been read, the time limit
    /// ran out or the exchange failed. Any HTTP status is a success here; the caller judges it.
    /// Errors are Spanish texts: the outermost names the cause (time-out, connection, TLS,
    /// size), the inner one libcurl's detail.
    Result<HttpResponse> request(HttpRequest request) const;

    const HttpClientOptions& options() const;

  private:
    struct Impl;
    explicit HttpsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ks
