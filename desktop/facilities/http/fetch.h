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

#include "bridge/command_table.h"
#include "core/config.h"
#include "facilities/http/client.h"
#include "facilities/http/cookie_store.h"
#include "facilities/runtime.h"

namespace ksd {

class HttpFetch {
  public:
    HttpFetch(const HttpSettings& settings, UiDispatcher& ui, WorkerPool& workers,
              std::unique_ptr<CookieStore> cookies, ClientOptions options);

    /// The scope error for a URL outside the facility's scope.
    ks::Result<void> check_scope(std::string_view url) const;

    /// Prepares `request` for the page of `page_origin`: checks its scope (nothing is ever sent
    /// outside it), method and headers, and adds the facility's headers. Answers its id.
    ks::Result<std::uint64_t> prepare(HttpRequest request, const std::string& page_origin);

    /// Sends the request; answers {status, statusText, url, headers, rid}.
    void send(std::uint64_t rid, Reply reply);

    /// Answers the whole body as base64 and forgets the request.
    void read_body(std::uint64_t rid, Reply reply);

    /// Stops the request if it is running and forgets it.
    void cancel(std::uint64_t rid);

    /// The user agent sent when the caller names none.
    static std::string user_agent();

  private:
    struct Pending {
        HttpRequest request;
        std::atomic<bool> cancelled{false};
        std::optional<HttpResponse> response;
        bool sending = false;
    };
    std::shared_ptr<Pending> take(std::uint64_t rid, bool erase);

    HttpSettings settings_;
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

/// The facility's commands in the bridge's table.
void register_http_commands(CommandTable& table, HttpFetch& http);

}  // namespace ksd
