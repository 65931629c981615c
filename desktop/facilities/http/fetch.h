// The HTTP-fetch facility: one page request in one call. The page names its request with an id
// of its own, the facility checks the URL's scope before anything is sent and every redirect
// target before it is followed, sends it on a background thread with the facility's cookies,
// and answers the whole response, body read to its end. A request still running can be
// cancelled by its id.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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

/// One request as the page makes it.
struct FetchRequest {
    std::uint64_t rid = 0;  ///< the page's id for it: positive, unique among its requests in flight
    HttpRequest http;
    bool omit_origin = false;  ///< send no "Origin" at all (by default the page's origin is sent)
};

/// The outcome of a request: the whole response, or why there is none. Called once, on the
/// user-interface thread.
using FetchDone = std::function<void(ks::Result<HttpResponse>)>;

class HttpFetch {
  public:
    HttpFetch(const HttpSettings& settings, UiDispatcher& ui, WorkerPool& workers,
              std::unique_ptr<CookieStore> cookies, ClientOptions options);
    /// Shuts down (see shutdown) and waits until no worker uses this facility any more. On the
    /// user-interface thread.
    ~HttpFetch();
    HttpFetch(const HttpFetch&) = delete;
    HttpFetch& operator=(const HttpFetch&) = delete;

    /// The scope error for a URL outside the facility's scope.
    ks::Result<void> check_scope(std::string_view url) const;

    /// Sends `request` for the page of `page_origin` and answers its outcome through `done`.
    /// Refused before anything is sent: a URL outside the scope, a bad method or header, an id
    /// that is zero or already in flight. Then the exchange fails on a redirect target outside
    /// the scope, on a connection, TLS or time-out failure, or when cancelled.
    void fetch(FetchRequest request, const std::string& page_origin, FetchDone done);

    /// Stops the request `rid` if it is still in flight; it then answers "petición cancelada".
    /// An id that names nothing in flight (never used, or already answered) is ignored.
    void cancel(std::uint64_t rid);

    /// Cancels everything in flight, without waiting: each exchange ends at its next transfer
    /// callback, and every outcome from now on is dropped unanswered. For the shell's shutdown,
    /// before it stops the workers; on the user-interface thread.
    void shutdown();

    /// How many requests are in flight (sent or waiting for a worker).
    std::size_t in_flight() const;

    /// The user agent sent when the caller names none.
    static std::string user_agent();

  private:
    struct Flight {
        std::atomic<bool> cancelled{false};
    };
    ks::Result<HttpRequest> prepared(HttpRequest request, bool omit_origin,
                                     const std::string& page_origin) const;
    void finish(std::uint64_t rid, ks::Result<HttpResponse> result, const FetchDone& done);

    HttpSettings settings_;
    UiDispatcher& ui_;
    WorkerPool& workers_;
    std::unique_ptr<CookieStore> cookies_;
    ClientOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::map<std::uint64_t, std::shared_ptr<Flight>> flights_;
    std::size_t working_ = 0;  ///< worker tasks not yet run or dropped, under `mutex_`
    /// False once the facility is gone: an outcome posted later finds nobody to answer.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

/// The caller's headers with the facility's rules: a user agent when none is given; `origin` as
/// "Origin" when none is given; then an empty "Origin" removed. No `origin` sends no "Origin"
/// at all, whatever the caller gave.
Headers fetch_headers(Headers given, const std::optional<std::string>& origin,
                      const std::string& user_agent);

/// The page's request from the arguments of "http.fetch": {rid, method, url, headers: [[name,
/// value], ...], body: base64 or null, omitOrigin: optional bool}. The URL's scope is checked
/// by the facility, not here.
ks::Result<FetchRequest> fetch_request_from_json(const nlohmann::json& args);

/// The answer of "http.fetch": {status, statusText, url, headers: [[name, value], ...], body:
/// base64}.
nlohmann::json fetch_response_json(const HttpResponse& response);

/// The facility's commands in the bridge's table: "http.fetch" and "http.fetch_cancel".
void register_http_commands(CommandTable& table, HttpFetch& http);

}  // namespace ksd
