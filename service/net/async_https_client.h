// The asynchronous HTTPS client: libcurl's multi interface driven by the Boost.Asio event loop.
//
// Requests in flight hold no thread: curl's sockets are Asio sockets waited on by the loop,
// and every curl call runs on one strand of the given executor. Connections are pooled and
// reused, with HTTP/2 multiplexing where the server offers it, so hundreds of concurrent
// requests share a few connections.
//
// Lifetime: destroy the client only once the executor's event loop no longer runs (threads
// joined) or from a handler on that loop with no request outstanding; requests still in
// flight then end without their completion handler being called.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>

#include "common/result.h"
#include "net/http_types.h"

namespace ks {

class AsyncHttpsClient {
  public:
    /// Called once on the client's strand with the outcome.
    using Callback = std::function<void(Result<HttpResponse>)>;

    /// Builds a client on executor; fails only on options that cannot work.
    static Result<std::shared_ptr<AsyncHttpsClient>> create(boost::asio::any_io_executor executor,
                                                            HttpClientOptions options);
    ~AsyncHttpsClient();
    AsyncHttpsClient(const AsyncHttpsClient&) = delete;
    AsyncHttpsClient& operator=(const AsyncHttpsClient&) = delete;

    /// Starts the request; completes with the response (any status) or a Spanish error, as
    /// HttpsClient::request does. Safe to call from any thread.
    template <class CompletionToken>
    auto async_request(HttpRequest request, CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(Result<HttpResponse>)>(
            [this](auto handler, HttpRequest req) {
                auto executor = boost::asio::get_associated_executor(handler, executor_);
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                start(std::move(req), [executor, shared](Result<HttpResponse> result) {
                    boost::asio::post(executor, [shared, result = std::move(result)]() mutable {
                        std::move (*shared)(std::move(result));
                    });
                });
            },
            token, std::move(request));
    }

    /// The callback form of async_request: callback runs on the client's strand and must not
    /// block.
    void start(HttpRequest request, Callback callback);

    const HttpClientOptions& options() const;

  private:
    class Impl;
    AsyncHttpsClient(boost::asio::any_io_executor executor, std::shared_ptr<Impl> impl);
    boost::asio::any_io_executor executor_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace ks
