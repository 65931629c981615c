// The HTTP-fetch facility: requests prepared by the page, sent on background threads, each
// hop checked against the URL scope, cookies kept in the facility's store.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "facilities/http/client.h"
#include "facilities/http/cookie_store.h"
#include "facilities/runtime.h"

namespace ksd {

class HttpFetch {
  public:
    HttpFetch(UiDispatcher& ui, WorkerPool& workers, std::unique_ptr<CookieStore> cookies,
              ClientOptions options);

    /// Prepares a request from {method, url, headers, body}; fails with the scope error (nothing
    /// is sent) when the URL is outside the scope. Answers {rid}.
    ks::Result<nlohmann::json> fetch(const nlohmann::json& args, const std::string& page_origin);

    /// Sends the request; answers {status, statusText, url, headers, rid}.
    void send(const nlohmann::json& args, Reply reply);

    /// Answers the whole body as base64 and forgets the request.
    void read_body(const nlohmann::json& args, Reply reply);

    ks::Result<nlohmann::json> cancel(const nlohmann::json& args);

    /// The user agent sent when the caller names none.
    static std::string user_agent();

  private:
    struct Pending {
        HttpRequest request;
        std::atomic<bool> cancelled{false};
        std::optional<HttpResponse> response;
        bool sending = false;
    };
    std::shared_ptr<Pending> take(const nlohmann::json& args, bool erase);

    UiDispatcher& ui_;
    WorkerPool& workers_;
    std::unique_ptr<CookieStore> cookies_;
    ClientOptions options_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
    std::uint64_t next_rid_ = 1;
};

/// The caller's headers with the facility's rules: a user agent when none is given, the page's
/// origin as "Origin" when none is given, then an empty "Origin" removed.
Headers fetch_headers(Headers given, const std::string& page_origin, const std::string& user_agent);

}  // namespace ksd
