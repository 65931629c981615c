// One libcurl transfer configured from the client options; shared by the blocking and the
// asynchronous clients so both behave identically. Internal to net/.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "common/result.h"
#include "net/http_types.h"

namespace ks::net_detail {

/// Calls curl_global_init once per process.
void ensure_curl_global();

/// The CURLOPT_RESOLVE list made from the pinned hosts; owned by the client.
struct ResolveList {
    curl_slist* list = nullptr;
    ResolveList() = default;
    ResolveList(const ResolveList&) = delete;
    ResolveList& operator=(const ResolveList&) = delete;
    ~ResolveList() { curl_slist_free_all(list); }
};

/// Checks the options and builds the pinned-host list; the error is the client's build error.
Result<std::unique_ptr<ResolveList>> build_resolve_list(const HttpClientOptions& options);

/// One request in flight: the easy handle and every buffer it points into.
class Transfer {
  public:
    Transfer(const HttpClientOptions& options, const ResolveList& resolve, HttpRequest request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    /// Ready to perform, or why the request cannot be made.
    Result<void> prepare();
    CURL* easy() const { return easy_; }
    /// The response once curl finished with code.
    Result<HttpResponse> finish(CURLcode code);

  private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);

    const HttpClientOptions& options_;
    const ResolveList& resolve_;
    HttpRequest request_;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    HttpResponse response_;
    bool too_large_ = false;
    char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace ks::net_detail
